// How much memory a pass will hold, worked out before any pixel is read, and
// how much this process may take before the system refuses it or kills it.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "measure/pass.h"
#include "sys/cgroup.h"

namespace lumeter {

// Bytes of the arrays a pass of `mode` and `source` (unused for pixels) holds
// for a width × height picture; nullopt when
// the size cannot be represented. `picture_held` says that a row pass through
// the maximum keeps every pixel's 16-bit intensity as well (it reads from a
// pipe, so it cannot go back for the winning column once the search is done).
std::optional<std::uint64_t> pass_bytes(Mode mode, Source source, std::uint32_t width,
                                        std::uint32_t height, bool picture_held = false);

// The machine's physical memory in bytes.
std::uint64_t physical_memory_bytes();

// MemAvailable of the text of /proc/meminfo, in bytes: what the system can
// give without swapping; nullopt when it does not say.
std::optional<std::uint64_t> available_memory(std::string_view meminfo);

// The memory limit of this process's cgroup, from the text of
// /proc/self/mountinfo and /proc/self/cgroup, reading the cgroup's control
// files through `read_file`. With cgroup v2 it is the least `memory.max` of
// the cgroup and its ancestors up to the mount point; with v1 the memory
// controller's `hierarchical_memory_limit` (memory.stat), or failing that
// `memory.limit_in_bytes`. nullopt when no limit is set or none can be found;
// values of 2^62 and more count as none.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups,
                                                 const FileReader& read_file);

// The room a resource limit `limit` (as getrlimit reports it) leaves when
// `used` bytes are already taken: nullopt for RLIM_INFINITY, 0 when the use
// is already at or over the limit.
std::optional<std::uint64_t> rlimit_room(rlim_t limit, std::uint64_t used);

// Lowers the memory a pass may take below the physical memory; 0 restores
// the default. For harnesses that run many passes under a memory limit.
void limit_pass_memory(std::uint64_t bytes);

// The bytes a pass may take now, its decoder's buffers with it: the least
// of the physical memory and the memory available (MemAvailable), or the
// figure given to limit_pass_memory in their place, the cgroup limit, and
// the room left under RLIMIT_AS and RLIMIT_DATA.
std::uint64_t memory_budget_bytes();

// Under an address-space or data limit (RLIMIT_AS, RLIMIT_DATA), keeps what
// threads reserve small, so that the budget is what passes can have: thread
// stacks of kLimitedThreadStack instead of the stack limit's 8 MiB, and one
// malloc arena instead of 64 MiB of address space reserved for each thread
// that allocates. Call before threads are started; does nothing without
// such a limit.
inline constexpr std::uint64_t kLimitedThreadStack = std::uint64_t{2} << 20;
void keep_thread_reservations_small();

// Whether an address-space or data limit counts what this process reserves,
// thread stacks included.
bool address_space_limited();

// The address space a new thread's stack takes.
std::uint64_t thread_stack_bytes();

// Whether a pass of that size may be attempted at all in this process.
bool pass_fits_in_memory(Mode mode, Source source, std::uint32_t width, std::uint32_t height,
                         bool picture_held = false);

}  // namespace lumeter
