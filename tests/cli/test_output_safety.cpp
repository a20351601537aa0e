// Every output of every command goes through one writer: a device or a pipe
// is written straight into (never replaced by a regular file), a symbolic
// link is followed to the file it names, a signal removes the temporary
// file, and an output that names an input or another output of the run is
// refused before any work. Device nodes and pipes are made in the scratch
// folder; no test writes to a real device.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

class OutputSafety : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        input = audio("in.wav", clickSignal(2, 20000, {{5000, 0, 0.6f}, {12000, 1, -0.6f}}), 44100,
                      SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        original = readText(input);
    }

    /// Names in the scratch folder that start with a dot (the writer's temporaries).
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().filename().string());
        return found;
    }

    /// A character device node like /dev/null (1, 3) or /dev/full (1, 7) in
    /// the scratch folder; false when this process may not make one.
    bool device(const std::string& name, unsigned minor)
    {
        return mknod(file(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }

    std::string input;
    std::string original;
};

TEST_F(OutputSafety, ADeviceIsWrittenIntoAndStaysADevice)
{
    if (!device("null", 3) || !device("full", 7)) GTEST_SKIP() << "mknod needs privileges here";
    const struct {
        std::vector<std::string> arguments;
        const char* target;
        int status;
    } cases[] = {
        {{"repair", "-m", "0x103", input, "-o", file("null")}, "null", 0},
        {{"repair", "-m", "0x103", input, "-o", file("full")}, "full", 1},  // no space: a failure, not a success
        {{"detect", "-m", "0x103", input, "-f", "csv", "-o", file("null")}, "null", 0},
        {{"plot", "-m", "0x103", input, "-o", file("null")}, "null", 0},
        {{"repair", "-m", "0x103", input, "-o", file("x.wav"), "--report", file("null")}, "null", 0},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[0] << " " << c.target << ": " << result.err;
        struct stat info {};
        ASSERT_EQ(stat(file(c.target).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << c.arguments[0] << " replaced the device " << c.target;
        EXPECT_EQ(major(info.st_rdev), 1u);
        EXPECT_TRUE(hidden().empty()) << hidden().front();
    }
    // One device may take several outputs of a run (a dry run's audio and report).
    EXPECT_EQ(run({"repair", "-m", "0x103", input, "-o", file("null"), "--report", file("null")}).status, 0);
}

TEST_F(OutputSafety, APipeIsWrittenIntoAndStaysAPipe)
{
    ASSERT_EQ(mkfifo(file("pipe").c_str(), 0644), 0);
    // A reader on the other end, collecting what arrives.
    std::string received;
    std::thread reader([&] {
        std::ifstream in(file("pipe"), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        received = all.str();
    });
    const CommandResult result = run({"repair", "-m", "0x103", input, "-o", file("pipe"), "--output-format", "au:pcm16"});
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(file("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(received.substr(0, 4), ".snd") << "no AU data came through the pipe";
    EXPECT_TRUE(hidden().empty());

    // /dev/stdout on a pipe: a link the system resolves into /proc.
    const std::string line = shellQuoted(VARNOSKEL_COMMAND) + " repair -m 0x103 " + shellQuoted(input) +
                             " -o /dev/stdout --output-format au:pcm16 2>/dev/null | cat >" + shellQuoted(file("piped.au"));
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(readText(file("piped.au")).substr(0, 4), ".snd");
}

TEST_F(OutputSafety, ALinkIsFollowedToTheFileItNames)
{
    std::filesystem::create_directory(folder / "store");
    const std::string stored = audio("store/side.wav", clickSignal(1, 20000, {{5000, 0, 0.6f}}), 44100,
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::filesystem::permissions(stored, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string before = readText(stored);
    // Another user's file, where this test may give it one: it stays theirs.
    const bool owned = geteuid() == 0 && chown(stored.c_str(), 4321, 4321) == 0;
    std::filesystem::create_symlink("store/side.wav", folder / "link.wav");
    const CommandResult result = run({"repair", "-m", "0x103", file("link.wav"), "--in-place"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.wav")) << "the link was replaced by a file";
    EXPECT_NE(readText(stored), before) << "the file the link names was not repaired";
    EXPECT_EQ(std::filesystem::status(stored).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct stat info {};
    ASSERT_EQ(stat(stored.c_str(), &info), 0);
    if (owned) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder / "store"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    // A dangling link as --output: the file it names is created.
    std::filesystem::create_symlink("store/new.csv", folder / "dangling.csv");
    ASSERT_EQ(run({"detect", "-m", "0x103", "-f", "csv", input, "-o", file("dangling.csv")}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.csv"));
    EXPECT_NE(readText(folder / "store" / "new.csv").find("0x103"), std::string::npos);
}

TEST_F(OutputSafety, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnyWork)
{
    std::filesystem::create_symlink("in.wav", folder / "link.wav");
    std::filesystem::create_hard_link(input, folder / "hard.wav");
    std::filesystem::create_directory(folder / "lab");
    std::ofstream(file("lab/g.txt")) << "not audio, but an input all the same\n";
    std::ofstream(file("runs.csv")) << "start,end,channel\n5000,5001,1\n";
    const std::string runs = readText(file("runs.csv"));
    const std::string spelled = (folder / "lab" / ".." / "in.wav").string();
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"detect", input, "-o", input}, "--output \""},
        {{"detect", input, "-o", spelled}, "the same file by another name"},
        {{"detect", input, "-o", file("link.wav")}, "is the input"},
        {{"detect", input, "-o", file("hard.wav")}, "is the input"},
        {{"detect", "-f", "labels", "--output-dir", file("lab"), file("lab/g.txt")}, "--output-dir \""},
        {{"plot", input, "-o", input}, "is the input"},
        {{"plot", input, "-o", file("hard.wav")}, "is the input"},
        {{"repair", input, "-o", file("out.wav"), "--report", input}, "--report \""},
        {{"repair", input, "-o", file("out.wav"), "--report", file("link.wav")}, "--report \""},
        {{"repair", input, "-o", file("out.wav"), "--report", file("out.wav")}, "are the same file"},
        {{"repair", input, "-o", file("hard.wav")}, "is the input"},
        {{"repair", input, "--in-place", "--report", file("hard.wav")}, "--report \""},
        {{"repair", input, "--runs", file("runs.csv"), "-o", file("runs.csv")}, "is the input"},
        {{"repair", input, "--in-place", file("hard.wav")}, "are the same file"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Refused before any work: no summary, nothing written.
        EXPECT_EQ(result.err.find("clicks"), std::string::npos) << result.err;
        EXPECT_EQ(readText(input), original);
        EXPECT_EQ(readText(file("runs.csv")), runs);
        EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
    }
    EXPECT_EQ(readText(file("lab/g.txt")), "not audio, but an input all the same\n");
}

TEST_F(OutputSafety, ASignalDuringTheRepairLeavesNoTemporaryAndTheEarlierOutput)
{
    // A minute of stereo float: the repair pass lasts long enough to be caught in it.
    const std::string big = audio("big.wav", clickSignal(2, 44100 * 60, {{1000, 0, 0.5f}}));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::ofstream(file("out.wav"), std::ios::binary) << "earlier output\n";
        const pid_t child = fork();
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(VARNOSKEL_COMMAND, VARNOSKEL_COMMAND, "repair", "-m", "0x103", big.c_str(), "-o",
                  file("out.wav").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool caught = false;
        for (int wait = 0; wait < 20000 && !caught; ++wait) {
            caught = !hidden().empty();
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(caught) << "the repair made no temporary file";
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << strsignal(signal);
        }
        EXPECT_TRUE(hidden().empty()) << strsignal(signal) << ": " << hidden().front();
        EXPECT_EQ(readText(file("out.wav")), "earlier output\n") << strsignal(signal);
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
