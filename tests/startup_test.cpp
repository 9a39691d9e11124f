// The entry logic against scripted sockets: banner, start-up at 1.1, arguments, exit status.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "quendral.h"
#include "scripted_sockets.h"

namespace {

// The banner RunQuendral prints before anything else; each expected output here begins with it, so
// it must match the format string and kProgramName byte for byte.
const char kBanner[] = "\n Quendral utility - Zemblor Systems Inc.\n\n";
const char kFailed[] = "Failed to Initialize Winsock\n";

// One scripted start-up: what WSAStartup returns, the version it writes back, the exit status
// expected and the sockets calls the run must log.
struct StartupCase {
  const char* what;
  int startupResult;
  WORD offeredVersion;
  int status;
  std::vector<std::string> log;
};

// InitWinsock takes the major from the low byte and the minor from the high byte, so 0x0201 reads
// as 1.2 and 0x0102 as 2.1; only 0x0101 passes. A failed WSAStartup is never followed by
// WSACleanup, while a start-up that succeeded with a wrong version is cleaned up before -1.
TEST(Startup, RefusesAnythingButAStartedVersionOneOne) {
  const std::vector<std::string> refusedAndCleaned = {"WSAStartup(0x0101)", "WSACleanup()"};
  const StartupCase cases[] = {
      {"start-up fails: no cleanup", 10091, 0x0101, -1, {"WSAStartup(0x0101)"}},
      {"start-up fails whatever version it wrote", 10092, 0x0202, -1, {"WSAStartup(0x0101)"}},
      {"2.2 offered", 0, 0x0202, -1, refusedAndCleaned},
      {"1.0 offered", 0, 0x0001, -1, refusedAndCleaned},
      {"1.2 offered (minor in the high byte)", 0, 0x0201, -1, refusedAndCleaned},
      {"2.1 offered", 0, 0x0102, -1, refusedAndCleaned},
      {"0.0 offered", 0, 0x0000, -1, refusedAndCleaned},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.what);
    Script script;
    script.startupResult = c.startupResult;
    script.offeredVersion = c.offeredVersion;
    const ToolRun run = RunTool(script, {"alpha"});
    EXPECT_EQ(c.status, run.status);
    // Every refusal prints the banner and the failure line and nothing more, since no lookup runs.
    EXPECT_EQ(Visible(std::string(kBanner) + kFailed), Visible(run.output));
    EXPECT_EQ(c.log, run.log);
  }
}

struct ArgumentCase {
  const char* what;
  std::vector<const char*> arguments;
  std::string output;  // after the banner
  std::vector<std::string> log;
};

// Only argv[1] reaches LookupHostInfo. An empty Script makes gethostbyname fail, so each run stops
// after the header and the failure line, yet status stays 0 because RunQuendral ignores
// LookupHostInfo's result.
TEST(Startup, LooksUpTheFirstArgumentOnlyAndReturnsZero) {
  const ArgumentCase cases[] = {
      {"no argument: the local computer",
       {},
       "Looking up Local Host info for ws01\nFailed to Lookup host entry for (null)\n",
       {"WSAStartup(0x0101)", "gethostname(256)", "gethostbyname(NULL)"}},
      {"three arguments: only the first",
       {"one.test", "two.test", "three.test"},
       "ws01 looking up host info for one.test\nFailed to Lookup host entry for one.test\n",
       {"WSAStartup(0x0101)", "gethostname(256)", "gethostbyname(\"one.test\")"}},
      {"a dash starts a host name, not an option",
       {"-h"},
       "ws01 looking up host info for -h\nFailed to Lookup host entry for -h\n",
       {"WSAStartup(0x0101)", "gethostname(256)", "gethostbyname(\"-h\")"}},
      {"printf conversions are text",
       {"%s%n%x%s"},
       "ws01 looking up host info for %s%n%x%s\nFailed to Lookup host entry for %s%n%x%s\n",
       {"WSAStartup(0x0101)", "gethostname(256)", "gethostbyname(\"%s%n%x%s\")"}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(Script(), c.arguments);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(Visible(kBanner + c.output), Visible(run.output));
    EXPECT_EQ(c.log, run.log);
  }
}

TEST(Startup, StatusIsZeroWhateverTheReportFound) {
  Script script;
  // The scripted host has one address with no reverse entry, so gethostbyaddr fails once and the
  // report counts 1 unresolved address.
  script.byName["h"] = {ScriptedHost{"h", {}, {Ip("192.0.2.1")}, 2, 4}};
  const ToolRun run = RunTool(script, {"h"});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("WARNING: 1 Addresses could not be resolved"));
}

TEST(Startup, AnEmptyArgumentVectorMeansNoName) {
  UseScript(Script());
  // With argc 0 RunQuendral never reads argv[1] and passes a null name, which the log shows as
  // gethostbyname(NULL).
  char* argv[] = {nullptr, nullptr};
  FILE* out = tmpfile();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0, RunQuendral(0, argv, ScriptedApi(), out));
  fclose(out);
  EXPECT_EQ(
      (std::vector<std::string>{"WSAStartup(0x0101)", "gethostname(256)", "gethostbyname(NULL)"}),
      CallLog());
}

#if !defined(_WIN32)
TEST(Startup, OutputThatCannotBeWrittenIsNoSuccess) {
  UseScript(Script());
  char name[] = "quendral";
  char host[] = "h";
  char* argv[] = {name, host, nullptr};
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) {
    // GoogleTest's skip passes in CTest; under CI a skipped test must fail, as the others do.
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
      FAIL() << "no /dev/full here, and CI skips nothing";
    GTEST_SKIP() << "no /dev/full here";
  }
  // Writes to /dev/full fail when flushed, so fflush or ferror turns a finished report into status
  // 1.
  EXPECT_EQ(1, RunQuendral(2, argv, ScriptedApi(), full));
  fclose(full);

  // A failed start-up keeps its own status even when the message is lost.
  Script refused;
  refused.startupResult = 10091;
  UseScript(refused);
  full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  // The start-up failure returns -1 before the flush check is reached.
  EXPECT_EQ(-1, RunQuendral(2, argv, ScriptedApi(), full));
  fclose(full);
}
#endif

}  // namespace
