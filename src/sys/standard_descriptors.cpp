#include "sys/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumeter {

bool open_standard_descriptors() {
  for (int wanted = 0; wanted <= 2; ++wanted) {
    if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `wanted` itself, the ones below being open.
    const int fd = ::open("/dev/null", wanted == 0 ? O_WRONLY : O_RDONLY);
    if (fd < 0) return false;
    if (fd != wanted) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

}  // namespace lumeter
