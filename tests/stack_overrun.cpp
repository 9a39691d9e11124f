// Copies as many bytes as its argument says into a 16-byte stack buffer: with more than 16 it
// overruns the buffer on purpose, to show that the stack protector ends the program before
// the function returns through its overwritten frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char source[256];

// Not inlined: the buffer keeps a frame of its own, guarded by a canary.
[[gnu::noinline]] void Copy(std::size_t length) {
  char buffer[16];
  std::memcpy(buffer, source, length);
  std::fwrite(buffer, 1, length < sizeof buffer ? length : sizeof buffer, stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::memset(source, 'x', sizeof source);
  const std::size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (length > sizeof source) return 2;
  Copy(length);
  std::puts("returned");
  return 0;
}
