// One busy loop of a benchmark's competing load (competing_load.h), a
// program of its own so the loop shares no pages with the benchmark:
// `busy_loop <cpu> <parent pid>` pins itself to the core and spins until
// the parent goes.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int cpu = std::atoi(argv[1]);
  const pid_t parent = static_cast<pid_t>(std::atol(argv[2]));
  if (cpu < 0 || cpu >= CPU_SETSIZE || parent <= 0) return 2;
  // Dies with the benchmark, also when it was already gone before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 0;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;
  for (;;) asm volatile("" ::: "memory");
}
