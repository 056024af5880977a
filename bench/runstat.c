/* runstat: run one command and report its wall time and peak RSS.
 *
 *   runstat [-i INPUT] [-o OUTPUT] [-C DIR] -- COMMAND [ARG...]
 *
 * Standard input comes from INPUT (default /dev/null), standard output
 * goes to OUTPUT (default /dev/null); standard error is passed through.
 * Prints one line on standard output: "<wall seconds> <peak RSS kB> <status>".
 * The wall time is taken around fork/exec/wait4; the peak RSS is the
 * child's ru_maxrss from wait4, so only the measured process counts.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

int main(int argc, char** argv) {
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* dir = NULL;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    if (strcmp(argv[i], "-i") == 0)
      in = argv[++i];
    else if (strcmp(argv[i], "-o") == 0)
      out = argv[++i];
    else if (strcmp(argv[i], "-C") == 0)
      dir = argv[++i];
    else
      break;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: runstat [-i INPUT] [-o OUTPUT] [-C DIR] -- COMMAND [ARG...]\n");
    return 2;
  }
  const double t0 = now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("runstat: fork");
    return 2;
  }
  if (pid == 0) {
    if (dir && chdir(dir) != 0) {
      perror("runstat: chdir");
      _exit(127);
    }
    const int fi = open(in, O_RDONLY);
    const int fo = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0) {
      perror("runstat: open");
      _exit(127);
    }
    dup2(fi, 0);
    dup2(fo, 1);
    close(fi);
    close(fo);
    execvp(argv[i], argv + i);
    perror("runstat: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("runstat: wait4");
      return 2;
    }
  }
  const double t1 = now();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %ld %d\n", t1 - t0, ru.ru_maxrss, code);
  return 0;
}
