// An output file that already exists survives every run that does not
// complete: failed inputs, a usage error, a failing picture, SIGINT, SIGTERM
// and even SIGKILL. No temporary file stays behind, except after SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

class KeptOutputs : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        good = audio("good.wav", clickSignal(1, 4000, {{1000, 0, 0.5f}}));
        std::ofstream(file("text.wav")) << "this is not audio\n";
    }

    /// Writes the earlier result that must survive.
    std::string earlier(const std::string& name)
    {
        std::ofstream(file(name), std::ios::binary) << "earlier results\n";
        return file(name);
    }

    /// Names in the scratch folder that are temporaries of an output.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".part") found.push_back(entry.path().filename().string());
        return found;
    }

    /// Starts `detect -o target -` on a pipe, writes half of a WAV file
    /// into it, waits until the command has its temporary file, and sends
    /// `signal`. Returns the exit status (128 + n) or -signal when killed.
    int interrupt(const std::string& target, int signal)
    {
        const std::string wav = audio("piped.wav", clickSignal(1, 200000, {{1000, 0, 0.5f}}));
        const std::string bytes = readText(wav);
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return -1000;
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeEnds[0], STDIN_FILENO);
            close(pipeEnds[1]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(VARNOSKEL_COMMAND, VARNOSKEL_COMMAND, "detect", "-m", "0x103", "-f", "csv", "-o",
                  target.c_str(), "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[0]);
        // Half of the file: the command reads it and waits for the rest.
        const ssize_t written = write(pipeEnds[1], bytes.data(), bytes.size() / 2);
        EXPECT_GT(written, 0);
        for (int wait = 0; wait < 500 && temporaries().empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(temporaries().empty()) << "the command made no temporary file";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipeEnds[1]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    std::string good;
};

TEST_F(KeptOutputs, RunsThatDoNotCompleteLeaveAnEarlierOutputAsItWas)
{
    const std::string csv = earlier("out.csv");
    const std::string png = earlier("keep.png");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string target;
    } cases[] = {
        {{"detect", "-f", "csv", "-o", csv, file("missing.wav"), file("text.wav")}, 1, csv},
        {{"detect", "-f", "csv", "-o", csv, "--threshold", "-5", good}, 2, csv},
        {{"plot", "-o", png, file("text.wav")}, 1, png},
        {{"plot", "-o", png, "--threshold", "7", good}, 2, png},
        {{"repair", "-o", file("repaired.wav"), "--report", csv, file("text.wav")}, 1, csv},
    };
    for (const auto& failing : cases) {
        const CommandResult result = run(failing.arguments);
        EXPECT_EQ(result.status, failing.status) << failing.arguments.back() << "\n" << result.err;
        EXPECT_EQ(readText(failing.target), "earlier results\n") << failing.arguments.back();
        EXPECT_TRUE(temporaries().empty()) << temporaries().front();
    }
    // A run that completes replaces it, keeping its permissions.
    std::filesystem::permissions(csv, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
    const CommandResult replaced = run({"detect", "-m", "0x103", "-f", "csv", "-o", csv, good});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(linesStartingWith(readText(csv), good + ",0x103,1000,1001,1,1,"), 1) << readText(csv);
    EXPECT_EQ(std::filesystem::status(csv).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(KeptOutputs, SignalsMidRunLeaveTheEarlierOutputAndNoTemporary)
{
    const struct {
        int signal;
        int status;
        bool temporaryRemoved;
    } cases[] = {
        {SIGINT, 130, true},
        {SIGTERM, 143, true},
        // Nothing runs on SIGKILL: the temporary may stay, the target is whole.
        {SIGKILL, -SIGKILL, false},
    };
    for (const auto& signalCase : cases) {
        const std::string csv = earlier("signalled.csv");
        EXPECT_EQ(interrupt(csv, signalCase.signal), signalCase.status) << strsignal(signalCase.signal);
        EXPECT_EQ(readText(csv), "earlier results\n") << strsignal(signalCase.signal);
        if (signalCase.temporaryRemoved) {
            EXPECT_TRUE(temporaries().empty()) << strsignal(signalCase.signal);
        }
        for (const std::string& name : temporaries()) std::filesystem::remove(folder / name);
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
