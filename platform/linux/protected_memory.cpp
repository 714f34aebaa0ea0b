// Protected memory on Linux: anonymous pages of their own, marked MADV_DONTDUMP so that the kernel
// leaves them out of every core it writes (to a file or to a core handler alike). Only these pages
// are left out; the process keeps its dumpable flag, which other programs of the user need to read
// its /proc entries.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/crypto.hpp"

namespace tessavue::crypto {

namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Whole pages, at least one: a page shared with ordinary memory could not be marked.
std::size_t mappedLength(std::size_t size) {
  const std::size_t page = pageSize();
  return (size == 0 ? 1 : (size + page - 1) / page) * page;
}

}  // namespace

void* allocateProtected(std::size_t size) {
  if (size > SIZE_MAX - pageSize()) throw std::bad_alloc();
  const std::size_t length = mappedLength(size);
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Unmarked pages would reach a core like any others: no secret is kept in them.
  if (madvise(memory, length, MADV_DONTDUMP) != 0) {
    munmap(memory, length);
    throw std::bad_alloc();
  }
  return memory;
}

void freeProtected(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  cleanse({static_cast<std::uint8_t*>(memory), size});
  munmap(memory, mappedLength(size));
}

}  // namespace tessavue::crypto
