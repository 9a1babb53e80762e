/*
 * Words a refusal with the name escaped, and returns false so that callers can close, report and
 * leave in one statement.
 */
#include "engine/job.h"

#include "report/escaped_name.h"

namespace lumeter {

std::string failure(const std::string& name, const std::string& reason) {
  return "lumeter: " + escaped_name(name) + ": " + reason + "\n";
}

bool refuse(Job& job, const std::string& reason) {
  job.file.reset();
  job.dark.reset();
  job.message = failure(job.name, reason);
  job.ok = false;
  return false;
}

}  // namespace lumeter
