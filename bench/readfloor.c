/* readfloor: the least any loader of a file into a fresh work array pays:
 * malloc a block of the given size (million 4-byte words, never cleared,
 * like the program's work array) and pread the whole file into it in
 * 4 MB chunks. No transposition, no book-keeping: page faults of the
 * touched memory, the copy out of the page cache, and unmapping at exit.
 * With --huge the block is an anonymous mapping aligned to 2 MB that asks
 * for transparent huge pages (madvise), as the program's work array does.
 *
 *   readfloor FILE MILLION_WORDS [--huge]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int huge = argc == 4 && strcmp(argv[3], "--huge") == 0;
  if (argc != 3 && !huge) {
    fprintf(stderr, "usage: readfloor FILE MILLION_WORDS [--huge]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  const size_t cap = (size_t)atol(argv[2]) * 4000000u;
  const size_t n = (size_t)st.st_size;
  if (n > cap) {
    fprintf(stderr, "readfloor: file larger than the block\n");
    return 1;
  }
  unsigned char* block;
  void* mapping = NULL;
  const size_t align = (size_t)2 << 20;
  if (huge) {
    mapping = mmap(NULL, cap + align, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    block = (unsigned char*)(((uintptr_t)mapping + align - 1) & ~(uintptr_t)(align - 1));
    madvise(block, cap / align * align, MADV_HUGEPAGE);
  } else {
    block = malloc(cap);
    if (!block) {
      perror("malloc");
      return 1;
    }
  }
  size_t off = 0;
  while (off < n) {
    const size_t want = n - off < (4u << 20) ? n - off : (4u << 20);
    const ssize_t r = pread(fd, block + off, want, (off_t)off);
    if (r <= 0) {
      perror("pread");
      return 1;
    }
    off += (size_t)r;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < n; i += 4096) sum += block[i];
  printf("%zu %u\n", off, sum);
  if (huge)
    munmap(mapping, cap + align);
  else
    free(block);
  close(fd);
  return 0;
}
