/* The console tool chain's C probe: formatted output, strtod and soft-float
   arithmetic, threads with a mutex, 64-bit arithmetic. Prints one line that
   the installer compares; exits 0 only when every result is right. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t probe_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t probe_total;

static void *probe_add(void *arg)
{
  uint64_t step = (uint64_t)(uintptr_t)arg << 33;
  for (int i = 0; i < 1000; i++) {
    pthread_mutex_lock(&probe_lock);
    probe_total += step;
    pthread_mutex_unlock(&probe_lock);
  }
  return NULL;
}

int main(void)
{
  pthread_t threads[4];
  for (uintptr_t i = 0; i < 4; i++)
    if (pthread_create(&threads[i], NULL, probe_add, (void *)(i + 1)) != 0) return 1;
  for (int i = 0; i < 4; i++) pthread_join(threads[i], NULL);
  volatile double half = strtod("0.5", NULL);
  char text[64];
  snprintf(text, sizeof text, "c %llu %.3f %lld", (unsigned long long)(probe_total >> 33),
           half * 3.0, (long long)probe_total / 7);
  puts(text);
  return strcmp(text, "c 10000 1.500 12271335131428") == 0 ? 0 : 1;
}
