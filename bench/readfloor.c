/* readfloor: the least any loader of a file into a fresh work array pays:
 * malloc a block of the given size (million 4-byte words, never cleared,
 * like the program's work array) and pread the whole file into it in
 * 4 MB chunks. No transposition, no book-keeping: page faults of the
 * touched memory, the copy out of the page cache, and unmapping at exit.
 *
 *   readfloor FILE MILLION_WORDS
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: readfloor FILE MILLION_WORDS\n");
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
  unsigned char* block = malloc(cap);
  if (!block) {
    perror("malloc");
    return 1;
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
  free(block);
  close(fd);
  return 0;
}
