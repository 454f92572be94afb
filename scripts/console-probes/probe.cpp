// The console tool chain's C++ probe: static constructors, exceptions
// through the unwinder, std::thread, 64-bit atomics (compiler-rt's atomic.c
// on MIPS32), iostream and the containers. Exits 0 only when every result
// is right.
#include <atomic>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

static std::map<std::string, int> probe_table = {{"one", 1}, {"two", 2}};
static std::atomic<std::uint64_t> probe_counter{0};

static int probe_throw(int depth)
{
  if (depth == 0) throw std::runtime_error("deep");
  std::string keep(16, 'x');  // a destructor to run while unwinding
  return probe_throw(depth - 1) + static_cast<int>(keep.size());
}

int main()
{
  std::vector<std::thread> threads;
  for (unsigned i = 1; i <= 4; i++)
    threads.emplace_back([i] {
      for (int k = 0; k < 10000; k++) probe_counter.fetch_add(std::uint64_t(i) << 32);
    });
  for (auto &t : threads) t.join();
  std::string caught;
  try {
    probe_throw(5);
  } catch (const std::exception &e) {
    caught = e.what();
  }
  std::ostringstream out;
  out << "c++ " << probe_table["two"] << ' ' << (probe_counter.load() >> 32) << ' ' << caught;
  std::cout << out.str() << std::endl;
  return out.str() == "c++ 2 100000 deep" ? 0 : 1;
}
