// Copies as many bytes as its argument says into a 16-byte stack buffer: with more than 16 it
// overruns the buffer on purpose, to show that the stack protector ends the program before
// the function returns through its overwritten frame.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The status that says the stack protector's trap ended the program.
constexpr int kTrapped = 99;

char source[256];

// libssp's failure handler ends with a trap instruction. MinGW's runtime hands the illegal
// instruction to a SIGILL handler when there is one: this one makes the ending plain to see,
// where Wine's own report of an unhandled exception comes from its debugger and may be lost.
// A return through the overwritten frame would jump elsewhere (SIGSEGV, or worse) instead.
void Trapped(int) {
  std::fputs("stopped by a trap\n", stderr);
  std::fflush(stderr);
  std::_Exit(kTrapped);
}

// Not inlined: the buffer keeps a frame of its own, guarded by a canary.
[[gnu::noinline]] void Copy(std::size_t length) {
  char buffer[16];
  std::memcpy(buffer, source, length);
  std::fwrite(buffer, 1, length < sizeof buffer ? length : sizeof buffer, stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGILL, Trapped);
  std::memset(source, 'x', sizeof source);
  const std::size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (length > sizeof source) return 2;
  Copy(length);
  std::puts("returned");
  return 0;
}
