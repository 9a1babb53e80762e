/*
 * Reads answers through libedit where the build has it; otherwise the three public functions are
 * stubs that edit, read and keep nothing. One Editor, made at first use and shared by all calls,
 * owns the libedit handle, both histories and the current prompt, and each read switches to the
 * history it is given. Tab makes libedit call complete_file_name, which gets its candidates from
 * matching_entries and inserts what they have in common.
 */
#include "dialogue/line_editor.h"

#include <unistd.h>

#ifdef LUMETER_HAVE_LIBEDIT
#include <dirent.h>
#include <histedit.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#endif

namespace lumeter {

#ifdef LUMETER_HAVE_LIBEDIT
namespace {

struct Entry {
  std::string name;
  bool directory;
};

// The entries of `directory` whose names begin with `prefix`; names that
// begin with a dot only when the prefix does.
std::vector<Entry> matching_entries(const std::string& directory, const std::string& prefix) {
  std::vector<Entry> found;
  // With no slash typed, `directory` is empty and the current directory is searched. One that
  // cannot be opened simply gives no candidates.
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    struct stat info {};
    // `directory` is empty or ends in a slash, so joining the two gives a usable path. stat
    // follows links, so a link to a directory counts as one; an entry it fails on counts as a
    // file.
    const bool directory_entry =
        ::stat((directory + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    found.push_back({name, directory_entry});
  }
  ::closedir(dir);
  // readdir promises no order, and the candidates are listed in the order left here.
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return found;
}

// Tab: completes the file name before the cursor (the whole answer is one
// name, blanks included) as far as it is unique; lists the candidates when
// it cannot go further.
unsigned char complete_file_name(EditLine* editor, int) {
  const LineInfo* line = ::el_line(editor);
  // The buffer need not end in a zero character, so the length comes from the cursor; text after
  // the cursor plays no part.
  const std::string typed(line->buffer, line->cursor);
  const std::size_t slash = typed.rfind('/');
  // The slash stays with the directory: "img/sc" splits into "img/" and "sc".
  const std::string directory = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string prefix = typed.substr(directory.size());
  const std::vector<Entry> found = matching_entries(directory, prefix);
  if (found.empty()) return CC_ERROR;

  // Cut down to what all candidates share: "scan1.bmp" and "scan2.bmp" leave "scan", so after a
  // typed "sc" the rest to insert is "an". Every candidate begins with the prefix, so `common` is
  // never shorter than it and substr cannot throw.
  std::string common = found.front().name;
  for (const Entry& entry : found) {
    std::size_t n = 0;
    while (n < common.size() && n < entry.name.size() && common[n] == entry.name[n]) ++n;
    common.resize(n);
  }
  std::string rest = common.substr(prefix.size());
  // Only a sole candidate gets the slash, so that the next Tab goes on inside that directory.
  if (found.size() == 1) rest += found.front().directory ? "/" : "";
  if (!rest.empty()) {
    ::el_insertstr(editor, rest.c_str());
    return CC_REFRESH;
  }
  // Nothing could be added, so the candidates go below the line being typed, and CC_REDISPLAY has
  // libedit draw that line again after them.
  std::fputs("\n", stdout);
  for (const Entry& entry : found) {
    std::fputs(entry.name.c_str(), stdout);
    std::fputs(entry.directory ? "/\n" : "\n", stdout);
  }
  std::fflush(stdout);
  return CC_REDISPLAY;
}

// True for an answer with nothing in it but blanks and tabs.
bool blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

class Editor {
 public:
  Editor() {
    // Messages of the editor go to standard output too: standard error stays unused.
    editor_ = ::el_init("lumeter", stdin, stdout, stdout);
    for (History*& history : histories_) {
      history = ::history_init();
      HistEvent event;
      ::history(history, &event, H_SETSIZE, 1000);
    }
    ::el_set(editor_, EL_EDITOR, "emacs");
    ::el_set(editor_, EL_SIGNAL, 1);
    ::el_set(editor_, EL_PROMPT, &Editor::prompt_text);
    ::el_set(editor_, EL_CLIENTDATA, this);
    ::el_set(editor_, EL_ADDFN, "lumeter-complete", "Complete a file name", &complete_file_name);
    ::el_set(editor_, EL_BIND, "^I", "lumeter-complete", nullptr);
  }
  // A copy would end the same handles twice, and libedit holds a pointer to this very object as
  // its client data.
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  // The editor goes first, as it still refers to the history the last read gave it.
  ~Editor() {
    ::el_end(editor_);
    for (History* history : histories_) ::history_end(history);
  }

  std::optional<std::string> read(std::string_view prompt, Recall recall) {
    // Kept in a member because libedit asks for the prompt through prompt_text while el_gets runs.
    prompt_.assign(prompt);
    ::el_set(editor_, EL_HIST, ::history, histories_[static_cast<int>(recall)]);
    int count = 0;
    const char* text = ::el_gets(editor_, &count);
    if (text == nullptr || count <= 0) return std::nullopt;
    // The text belongs to libedit, so it is copied before the line end is cut off.
    std::string line(text, static_cast<std::size_t>(count));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // A file name is kept once it is known which name was used.
    if (recall == Recall::answer) remember(line, Recall::answer);
    return line;
  }

  void remember(const std::string& line, Recall recall) {
    if (blank(line)) return;
    HistEvent event;
    ::history(histories_[static_cast<int>(recall)], &event, H_ENTER, line.c_str());
  }

 private:
  // libedit passes only its own handle, so the Editor is found again through the client data set
  // in the constructor.
  static char* prompt_text(EditLine* editor) {
    Editor* self = nullptr;
    ::el_get(editor, EL_CLIENTDATA, &self);
    return self->prompt_.data();
  }

  EditLine* editor_;
  History* histories_[2];  // indexed by Recall
  std::string prompt_;
};

Editor& editor() {
  static Editor editor;
  return editor;
}

}  // namespace

bool line_editing_active() {
  // Tested once and kept for the run; input or output sent elsewhere turns editing off.
  static const bool active = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  return active;
}

std::optional<std::string> edit_line(std::string_view prompt, Recall recall) {
  return editor().read(prompt, recall);
}

void remember_file_name(const std::string& name) {
  // The test comes first so that no Editor is set up when there is no terminal.
  if (line_editing_active()) editor().remember(name, Recall::file_name);
}

#else

bool line_editing_active() { return false; }

std::optional<std::string> edit_line(std::string_view, Recall) { return std::nullopt; }

void remember_file_name(const std::string&) {}

#endif

}  // namespace lumeter
