// The development kit as a component's author meets it: the build installed
// into a fresh prefix, asked for its flags the three ways (pkg-config,
// rtm-config, find_package), and used to build our own modules, the
// README's example and a pair with a data type of its own out of tree. Our
// modules built that way then run the demo in the installed simulator host,
// and must record what the installed modules record, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Every `from` in text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// pkg-config ends its output with a blank; rtm-config does not.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The middleware's generated build files split its flags at "-I", "-L"
    // and "-l": a prefix that holds one of them cannot be used with them.
    for (const char* flag : {"-I", "-L", "-l"})
      ASSERT_EQ(prefix_.find(flag), std::string::npos)
          << "scratch prefix " << prefix_ << " holds " << flag << ": set TMPDIR elsewhere";
    const Result r = run("cmake --install " + quoted(BUILD_DIR) + " --prefix " + quoted(prefix_));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string path(const std::string& name) const { return scratch_.file(name); }

  // A command in the kit user's environment: the kit's programs and
  // pkg-config files found first, nothing of the build tree on any path.
  Result run(const std::string& command, const std::string& directory = "") const {
    const std::string out = path("stdout"), err = path("stderr");
    std::string cmd = "cd " + quoted(directory.empty() ? scratch_.path() : directory) +
                      " && env -u LD_LIBRARY_PATH PATH=" + quoted(prefix_ + "/bin") +
                      ":\"$PATH\" PKG_CONFIG_PATH=" + quoted(prefix_ + "/lib/pkgconfig") +
                      " sh -c " + quoted(command) + " >" + quoted(out) + " 2>" + quoted(err);
    const int status = std::system(cmd.c_str());
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }

  // `{P}` in a text stands for the install prefix.
  std::string withPrefix(const std::string& text) const { return replaced(text, "{P}", prefix_); }

  testsupport::ScratchDir scratch_{"kit"};
  const std::string prefix_ = scratch_.file("prefix");
};

// Our choices where the sheet leaves them open: the flags besides the
// include paths, and the ORB's libraries as its pkg-config files name them.
const char* const kCflags =
    "-fPIC -pthread -std=gnu++11 -I{P}/include -I{P}/include/coil-1.1 -I{P}/include/openrtm-1.1 "
    "-I{P}/include/openrtm-1.1/rtm/idl";
const char* const kLibs = "-L{P}/lib -lomniORB4 -lomnithread -lomniDynamic4 -lRTC -lcoil -pthread";
const char* const kIdlFlags = "-bcxx -Wba -nf -Wbuse_quotes -I{P}/include/openrtm-1.1/rtm/idl";

TEST_F(KitTest, PkgConfigFileHoldsTheVariablesOfTheSheet) {
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"prefix", "{P}"},
      {"exec_prefix", "{P}"},
      {"libdir", "{P}/lib"},
      {"includedir", "{P}/include"},
      {"rtm_prefix", "{P}"},
      {"rtm_cxx", CXX_COMPILER},
      {"rtm_cflags", kCflags},
      {"rtm_libs", kLibs},
      {"rtm_version", "1.1.2"},
      {"rtm_orb", "omniORB"},
      {"rtm_idlc", "omniidl"},
      {"rtm_idlflags", kIdlFlags},
      {"rtm_includedir", "{P}/include/openrtm-1.1"},
      {"rtm_idldir", "{P}/include/openrtm-1.1/rtm/idl"},
      {"rtm_libdir", "{P}/lib"},
      {"rtm_rtcdir", "{P}/lib/openrtm-1.1/rtc"},
      {"rtm_ecdir", "{P}/lib/openrtm-1.1/ec"},
      {"rtm_svcdir", "{P}/lib/openrtm-1.1/svc"},
      {"coil_includedir", "{P}/include/coil-1.1"},
  };
  for (const auto& v : variables) {
    const Result r = run("pkg-config --variable=" + v.first + " openrtm-aist");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(trimmed(r.out), withPrefix(v.second)) << v.first;
  }
  EXPECT_EQ(trimmed(run("pkg-config --modversion openrtm-aist").out), "1.1.2");
  EXPECT_EQ(trimmed(run("pkg-config --cflags openrtm-aist").out), withPrefix(kCflags));
  EXPECT_EQ(trimmed(run("pkg-config --libs openrtm-aist").out), withPrefix(kLibs));

  // The places it names hold what they promise.
  for (const char* file :
       {"{P}/lib/libRTC.so", "{P}/lib/libcoil.so", "{P}/include/openrtm-1.1/rtm/Manager.h",
        "{P}/include/openrtm-1.1/rtm/idl/BasicDataType.idl",
        "{P}/include/openrtm-1.1/rtm/idl/BasicDataType.hh",
        "{P}/include/openrtm-1.1/rtm/idl/BasicDataTypeSkel.h",
        "{P}/include/coil-1.1/coil/Properties.h", "{P}/lib/openrtm-1.1/rtc",
        "{P}/lib/openrtm-1.1/cmake/OpenRTMConfig.cmake",
        "{P}/lib/openrtm-1.1/cmake/OpenRTMConfigVersion.cmake", "{P}/bin/rtm-config",
        "{P}/lib/pkgconfig/choreonoid-body.pc", "{P}/include/choreonoid-1.7/cnoid/BodyIoRTC",
        "{P}/lib/choreonoid-1.7/libCnoidOpenRTMPlugin.so"})
    EXPECT_TRUE(fs::exists(withPrefix(file))) << file;
}

TEST_F(KitTest, RtmConfigPrintsOneLinePerOption) {
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--prefix", "{P}"},
      {"--exec-prefix", "{P}"},
      {"--data-prefix", "{P}/share"},
      {"--version", "1.1.2"},
      {"--cxx", CXX_COMPILER},
      {"--cflags", kCflags},
      {"--cflags-only-I",
       "-I{P}/include -I{P}/include/coil-1.1 -I{P}/include/openrtm-1.1 "
       "-I{P}/include/openrtm-1.1/rtm/idl"},
      {"--cflags-only-other", "-fPIC -pthread -std=gnu++11"},
      {"--libs", kLibs},
      {"--libs-only-l", "-lomniORB4 -lomnithread -lomniDynamic4 -lRTC -lcoil"},
      {"--libs-only-L", "-L{P}/lib"},
      {"--libs-only-other", "-pthread"},
      {"--libdir", "{P}/lib"},
      {"--orb", "omniORB"},
      {"--idlc", "omniidl"},
      {"--idlflags", kIdlFlags},
      {"--idlflags-only-I", "-I{P}/include/openrtm-1.1/rtm/idl"},
      {"--idlflags-only-other", "-bcxx -Wba -nf -Wbuse_quotes"},
  };
  std::string all;
  std::vector<std::string> expected;
  for (const auto& o : options) {
    all += " " + o.first;
    expected.push_back(withPrefix(o.second));
  }
  // Asked for all at once, it answers each in turn.
  Result r = run("rtm-config" + all);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(r.out), expected);
  EXPECT_EQ(r.err, "");

  r = run("rtm-config --help");
  EXPECT_EQ(r.exitCode, 0);
  for (const auto& o : options) EXPECT_NE(r.out.find(o.first + " "), std::string::npos) << o.first;

  // A wrong option: its line alone, nothing of the options beside it.
  r = run("rtm-config --cflags --libz");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown option: --libz\n");
  r = run("rtm-config");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(KitTest, FindPackageSetsTheVariablesOfTheSheet) {
  const Result r = run("cmake -S " + quoted(std::string(SOURCE_DIR) + "/tests/kit/probe") + " -B " +
                       quoted(path("probe")) + " -DCMAKE_PREFIX_PATH=" + quoted(prefix_) +
                       " -DPROBE_OUTPUT=" + quoted(path("variables")));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, std::string> found;
  for (const std::string& line : lines(readFile(path("variables")))) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::string omniidl = trimmed(run("command -v omniidl").out);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"OPENRTM_FOUND", "TRUE"},
      {"OPENRTM_DIR", prefix_},
      {"OPENRTM_CFLAGS", "-fPIC;-pthread;-std=gnu++11"},
      {"OPENRTM_INCLUDE_DIRS",
       withPrefix("-I{P}/include -I{P}/include/coil-1.1 -I{P}/include/openrtm-1.1 "
                  "-I{P}/include/openrtm-1.1/rtm/idl")},
      {"OPENRTM_LDFLAGS", "-pthread"},
      {"OPENRTM_LIBRARY_DIRS", withPrefix("-L{P}/lib")},
      {"OPENRTM_LIBRARIES", "-lomniORB4 -lomnithread -lomniDynamic4 -lRTC -lcoil"},
      {"OPENRTM_VERSION", "1.1.2"},
      {"OPENRTM_VERSION_MAJOR", "1"},
      {"OPENRTM_VERSION_MINOR", "1"},
      {"OPENRTM_VERSION_PATCH", "2"},
      {"OPENRTM_ORB", "omniORB"},
      {"OPENRTM_IDLC", omniidl},
      {"OPENRTM_IDLFLAGS", "-bcxx;-Wba;-nf;-Wbuse_quotes"},
      {"COIL_INCLUDE_DIR", withPrefix("{P}/include/coil-1.1")},
      {"OPENRTM_INCLUDE_DIR", withPrefix("{P}/include/openrtm-1.1")},
      {"OPENRTM_LIB_DIR", withPrefix("{P}/lib")},
      {"OMNIORB_FOUND", "1"},
      {"OMNIORB_LIBRARIES", "omniDynamic4;omniORB4;omnithread"},
      // Beyond the sheet: the imported target, and the version check.
      {"TARGET_OpenRTM::RTC", "1"},
      {"FOUND_VERSION_1.0", "1"},
      {"FOUND_VERSION_2.0", "0"},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(found.count(e.first)) << e.first << " not reported";
    EXPECT_EQ(found[e.first], e.second) << e.first;
  }
  EXPECT_TRUE(found.count("OMNIORB_CFLAGS"));
  EXPECT_TRUE(found.count("OMNIORB_INCLUDE_DIRS"));
}

TEST_F(KitTest, ComponentsSeeNoInternalsOfTheRuntime) {
  // The port templates need the headers under rtm/detail, so they are
  // installed; a component that includes one is refused as in the tree.
  scratch_.write("internal.cpp", "#include <rtm/detail/RingBuffer.h>\n");
  const Result r = run("c++ -fsyntax-only $(pkg-config --cflags openrtm-aist) internal.cpp");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("internal to the runtime"), std::string::npos) << r.err;
  // The runtime's sources and private headers are never installed.
  for (const auto& entry :
       fs::recursive_directory_iterator(std::string(SOURCE_DIR) + "/runtime/openrtm/src")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    for (const auto& installed : fs::recursive_directory_iterator(prefix_ + "/include"))
      EXPECT_NE(installed.path().filename(), entry.path().filename()) << installed.path();
  }
}

TEST_F(KitTest, EveryInstalledHeaderCompilesWithTheKitsFlagsAlone) {
  // One C++11 source that includes every public header the kit installs
  // (the data types' first, as the port templates ask): whatever they
  // include must be installed too.
  std::string source = "#include <rtm/idl/BasicDataTypeSkel.h>\n";
  int headers = 0;
  for (const char* dir : {"/include/openrtm-1.1", "/include/coil-1.1", "/include/choreonoid-1.7"}) {
    for (const auto& entry : fs::recursive_directory_iterator(prefix_ + dir)) {
      const std::string name = fs::relative(entry.path(), prefix_ + dir).string();
      if (!entry.is_regular_file() || name.rfind("rtm/detail/", 0) == 0) continue;
      const std::string ext = entry.path().extension().string();
      if (ext == ".idl") continue;
      source += "#include <" + name + ">\n";
      ++headers;
    }
  }
  EXPECT_GT(headers, 25);
  scratch_.write("all.cpp", source);
  const Result r = run(
      "c++ -fsyntax-only -std=c++11 $(pkg-config --cflags openrtm-aist choreonoid-body) all.cpp");
  EXPECT_EQ(r.exitCode, 0) << source << r.err;
}

TEST_F(KitTest, UserTypeCrossesProcessesAndAMismatchIsRefused) {
  // A pair with a struct of its own IDL, built as a user's Makefile would;
  // the script runs it in one process, across two and against a port of
  // another type, and says which step failed.
  const Result r =
      run("TMPDIR=" + quoted(scratch_.path()) + " bash " +
          quoted(std::string(SOURCE_DIR) + "/tests/kit/user_type/run.sh") + " " + quoted(prefix_));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("user-type: ok\n"), std::string::npos) << r.out << r.err;
}

TEST(KitStagedTest, StagedInstallNamesTheFinalPrefix) {
  // A package build installs into a staging folder (DESTDIR): the kit's
  // files name the prefix the package installs into, not the folder.
  testsupport::ScratchDir scratch("kit-staged");
  const std::string command = "DESTDIR=" + quoted(scratch.file("stage")) + " cmake --install " +
                              quoted(BUILD_DIR) + " --prefix /opt/arm >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* file : {"/opt/arm/lib/pkgconfig/openrtm-aist.pc", "/opt/arm/bin/rtm-config",
                           "/opt/arm/lib/openrtm-1.1/cmake/OpenRTMConfig.cmake",
                           "/opt/arm/lib/pkgconfig/choreonoid-body.pc"}) {
    const std::string text = readFile(scratch.file("stage") + file);
    EXPECT_NE(text.find("/opt/arm"), std::string::npos) << file;
    EXPECT_EQ(text.find(scratch.path()), std::string::npos) << file;
  }
}

// Our three modules built out of tree against the kit, one way each.
struct Way {
  const char* name;
  const char* build;      // shell command; {S} the source tree, {P} the prefix, {O} the output
  const char* moduleDir;  // where the modules land, under O
};

const Way kWays[] = {
    // Our own build's option for installed frameworks: pkg-config.
    {"pkg_config",
     "cmake -S {S} -B {O} -DARM_USE_SYSTEM_FRAMEWORKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo && "
     "cmake --build {O} -j3",
     "lib/rtc"},
    // A hand-written Makefile: rtm-config.
    {"rtm_config",
     "mkdir -p {O} && make -C {O} -j3 -f {S}/tests/kit/rtm-config/Makefile ARM_SOURCE_DIR={S}", ""},
    // A build file of the shape the middleware's tools generate: find_package.
    {"find_package",
     "cmake -S {S}/tests/kit/generated -B {O} -DARM_SOURCE_DIR={S} -DCMAKE_PREFIX_PATH={P} && "
     "cmake --build {O} -j3",
     ""},
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

class OutOfTreeModulesTest : public KitTest, public ::testing::WithParamInterface<Way> {
 protected:
  std::string expand(const std::string& text) const {
    return replaced(replaced(replaced(text, "{S}", quoted(SOURCE_DIR)), "{P}", quoted(prefix_)),
                    "{O}", quoted(path("out")));
  }

  // The installed simulator host on its installed set-up, the whole demo.
  Result runDemo(const std::string& csv, const std::string& extra = "") const {
    const std::string share = prefix_ + "/share/arm-teleop";
    return run(quoted(prefix_ + "/bin/arm-sim") + " -f " + quoted(share + "/conf/arm-sim.conf") +
               " --fast --duration 20 --quiet --no-summary --joystick-script " +
               quoted(share + "/conf/demo.joy") + " --joystick-device " + quoted(path("js")) +
               " -o Category.Quandrel.conf.default.device:" + quoted(path("js")) + " --record " +
               quoted(path(csv)) + " " + extra);
  }
};

TEST_P(OutOfTreeModulesTest, RecordTheDemoAsTheInstalledModulesDo) {
  const Way& way = GetParam();
  Result r = run(expand(way.build));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string modules =
      path("out") + (*way.moduleDir ? "/" + std::string(way.moduleDir) : "");
  for (const char* name : {"Pelorine.so", "Quandrel.so", "Tessavar.so"})
    ASSERT_TRUE(fs::exists(modules + "/" + name)) << name << " not built:\n" << r.out << r.err;

  r = runDemo("installed.csv");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the out-of-tree modules are left to be found.
  for (const char* name : {"Pelorine.so", "Quandrel.so", "Tessavar.so"})
    fs::remove(prefix_ + "/lib/rtc/" + name);
  r = runDemo("out-of-tree.csv");
  ASSERT_NE(r.exitCode, 0) << "the installed modules are still found";
  r = runDemo("out-of-tree.csv", "-o manager.modules.load_path:" + quoted(modules));
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string installed = readFile(path("installed.csv"));
  EXPECT_EQ(lines(installed).size(), 20001u);
  EXPECT_TRUE(installed == readFile(path("out-of-tree.csv")))
      << "the recordings differ: " << path("installed.csv");
}

INSTANTIATE_TEST_SUITE_P(Ways, OutOfTreeModulesTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

// The README's example, built as its section says.
class ReadmeExampleTest : public KitTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The README's section on writing a component.
  static std::string section() {
    const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
    const std::size_t start = readme.find("\n## Writing a component of your own\n");
    if (start == std::string::npos) return "";
    const std::size_t end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  std::string exampleDir() const { return std::string(SOURCE_DIR) + "/examples/minimal"; }
};

TEST_F(ReadmeExampleTest, ShowsTheExamplesBuildFileAsItIs) {
  const std::string text = section();
  ASSERT_FALSE(text.empty()) << "README.md has no section \"Writing a component of your own\"";
  const std::string cmake = readFile(exampleDir() + "/CMakeLists.txt");
  EXPECT_NE(text.find("```cmake\n" + cmake + "```\n"), std::string::npos)
      << "README.md should show examples/minimal/CMakeLists.txt as it is:\n"
      << cmake;
}

TEST_P(ReadmeExampleTest, BuildsAndCounts) {
  const std::string tool = GetParam();
  const std::string work = path("example");
  fs::copy(exampleDir(), work);
  Result r;
  if (tool == "cmake") {
    r = run(
        "cmake -S . -B build -DCMAKE_PREFIX_PATH=" + quoted(prefix_) + " && cmake --build build",
        work);
  } else {
    // The README's one-liner for this tool, as it is written there.
    std::string command;
    for (const std::string& line : lines(section()))
      if (line.rfind("c++ ", 0) == 0 && line.find(tool) != std::string::npos) command = line;
    ASSERT_FALSE(command.empty()) << "README.md shows no c++ line with " << tool;
    r = run("mkdir -p build && cd build && " +
                command.replace(command.find("Counter.cpp"), 11, "../Counter.cpp"),
            work);
  }
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(fs::exists(work + "/build/Counter.so")) << r.out << r.err;

  // In the installed manager, from the folder that holds the module, as the
  // example's rtc.conf says; faster than it, so the test is short.
  testsupport::ChildOptions options;
  options.workingDirectory = work + "/build";
  options.unsetEnvironment = {"LD_LIBRARY_PATH"};
  testsupport::ChildProcess host(
      {prefix_ + "/bin/rtm-host", "-f", work + "/rtc.conf", "-o", "exec_cxt.periodic.rate:100"},
      options);
  EXPECT_GE(host.waitForLine([](const std::string& line) { return line == "Counter0 received 3"; }),
            0)
      << host.output() << host.errors();
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.errors();
}

INSTANTIATE_TEST_SUITE_P(Tools, ReadmeExampleTest,
                         ::testing::Values("cmake", "pkg-config", "rtm-config"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
