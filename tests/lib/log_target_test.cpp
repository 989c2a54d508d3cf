// Transaction log targets that cannot take what is written to them: a FIFO
// without a reader, a FIFO or a stderr pipe that nobody reads, a full disk,
// paths of any length. None of them may hold a call or change its outcome;
// what is lost is said once on stderr and counted in the next line that gets
// through. POSIX only: FIFOs, pipes on stderr, tmpfs and /dev/full.
#if !defined(_WIN32)

#  include <fcntl.h>
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <cerrno>
#  include <chrono>
#  include <cstdio>
#  include <filesystem>
#  include <functional>
#  include <future>
#  include <regex>
#  include <sstream>
#  include <string>
#  include <thread>
#  include <vector>

#  include "lib_test_support.h"
#  include "scoped_env.h"

namespace tqtest
{
namespace
{

namespace fs = std::filesystem;

// A fresh directory in the temp folder, removed with what it holds.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tq_log_target_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The process's stderr sent into a pipe for the life of the scope; the pipe
// holds one page and is read only when the test says so.
class StderrPipe
{
public:
    StderrPipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        read_ = ends[0];
        fcntl(read_, F_SETFL, O_NONBLOCK);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
    }
    ~StderrPipe()
    {
        Restore();
        if (read_ >= 0)
            close(read_);
    }
    // stderr back as it was.
    void Restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    bool ok() const { return read_ >= 0; }
    // What the pipe holds now.
    std::string Drain() { return DrainFd(read_); }

    static std::string DrainFd(int fd)
    {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof(chunk))) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

private:
    int read_ = -1;
    int saved_ = -1;
};

// The process's stderr caught in a file for the life of the scope.
class StderrFile
{
public:
    explicit StderrFile(const std::string &path) : path_(path)
    {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int into = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(into, STDERR_FILENO);
        close(into);
    }
    ~StderrFile() { Text(); }
    // stderr back as it was; what was written to it meanwhile.
    std::string Text()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        return FileText(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs calls on a thread of its own and waits for it to finish. A call
// held by its log never finishes by itself: after 20 s the test fails and
// release() sets it free, so that the thread can be joined.
void ExpectCallsNotHeld(const std::function<void()> &calls, const std::function<void()> &release)
{
    std::packaged_task<void()> task(calls);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the calls are held by their log";
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            release();
    }
    runner.join();
}

// kCalls reads of D0 on cid, each answered.
constexpr int kCalls = 200;
void ReadEach(int cid)
{
    for (int i = 0; i < kCalls; i++) {
        uint16_t word = 1;
        ASSERT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK) << "call " << i;
        ASSERT_EQ(word, 0);
    }
}

// The line that says lines are lost, as stderr shows it.
std::string LossNotice(int cid, const std::string &target, const std::string &reason)
{
    return "TQ_PlcLink: connection " + std::to_string(cid) + ": the log TQ_PLCLINK_LOG=" + target +
           " cannot take a line (" + reason +
           "); its lines are dropped while it cannot, and the next line written says how many\n";
}

const std::regex kLostCount(R"( \[(\d+) earlier lines not written\]$)");
// The lines these tests make, whole: open, set-slave, reads of D0, each
// perhaps with the count of the lines lost before it.
const std::regex kWholeLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z conn=\d+ tcp 127\.0\.0\.1:\d+ )"
    R"((open -> ok timeout=500 ms \(\d+\.\d{3} ms\)|set-slave unit=1 -> ok|)"
    R"(unit=1 fc=03 addr=0 qty=1 -> ok read=0 \(\d+\.\d{3} ms\)))"
    R"(( \[\d+ earlier lines not written\])?$)");

// What a log that lost lines holds once one got through again: whole lines
// (and at most one torn piece, which counts as lost; a line that lacks only
// its newline is whole), the last of them carrying the count of those lost. Every line the connection made is
// either there or counted.
void ExpectEveryLineWrittenOrCounted(const std::vector<std::string> &lines, int made)
{
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines.back(), m, kLostCount)) << lines.back();
    const int lost = std::stoi(m[1]);
    int whole = 0, torn = 0;
    for (const std::string &line : lines) {
        if (std::regex_match(line, kWholeLine))
            whole++;
        else
            torn++;
    }
    EXPECT_LE(torn, 1);
    EXPECT_EQ(whole + lost, made) << whole << " written, " << lost << " counted";
}

// ---- Targets that never take a line, or not at once ------------------------

TEST(LogTarget, AFifoWithoutAReaderIsRefusedAtOnce)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    TempDir dir;
    const std::string fifo = dir.path() + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    StderrFile caught(dir.path() + "/stderr.txt");
    int cid = -1, late_reader = -1;
    ExpectCallsNotHeld(
        [&] {
            ScopedEnv on("TQ_PLCLINK_LOG", fifo.c_str());
            EXPECT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        },
        [&] {
            if (late_reader < 0)
                late_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        });
    EXPECT_EQ(caught.Text(), "TQ_PlcLink: connection " + std::to_string(cid) +
                                 ": cannot open the log TQ_PLCLINK_LOG=" + fifo +
                                 " (No such device or address); logging nothing for it\n");
    ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    uint16_t word = 1;
    EXPECT_EQ(TQ_ReadWord_D(cid, 7, 1, &word), RC_OK);
    EXPECT_EQ(ToWire(sim.TakeRequests()), (std::vector<Wire>{{3, 7, 1, {}}}));
    TQ_CloseComm(cid);
    if (late_reader >= 0)
        close(late_reader);
}

// The reader opened the FIFO and reads nothing until the calls are done:
// the pipe (one page) fills after some twenty lines.
TEST(LogTarget, AFifoNobodyReadsLosesLinesNotCalls)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    TempDir dir;
    const std::string fifo = dir.path() + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    StderrFile caught(dir.path() + "/stderr.txt");
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", fifo.c_str());
        cid = OpenTcpUnit1(sim.port());
    }
    sim.TakeRequests();
    std::string read_so_far;
    ExpectCallsNotHeld([cid] { ReadEach(cid); },
                       [&] { read_so_far += StderrPipe::DrainFd(reader); });
    EXPECT_EQ(sim.TakeRequests().size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(caught.Text(),
              LossNotice(cid, fifo, "Resource temporarily unavailable"))
        << "said once";

    read_so_far += StderrPipe::DrainFd(reader);
    uint16_t word = 1;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    read_so_far += StderrPipe::DrainFd(reader);
    // open, set-slave, the calls and the one after them.
    ExpectEveryLineWrittenOrCounted(SplitLines(read_so_far), 2 + kCalls + 1);
    TQ_CloseComm(cid);
    close(reader);
}

TEST(LogTarget, AStderrPipeNobodyReadsLosesLinesNotCalls)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    StderrPipe err;
    ASSERT_TRUE(err.ok());
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", "stderr");
        cid = OpenTcpUnit1(sim.port());
    }
    sim.TakeRequests();
    std::string read_so_far;
    ExpectCallsNotHeld([cid] { ReadEach(cid); }, [&] { read_so_far += err.Drain(); });
    EXPECT_EQ(sim.TakeRequests().size(), static_cast<size_t>(kCalls));
    read_so_far += err.Drain();
    uint16_t word = 1;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    read_so_far += err.Drain();
    err.Restore();
    TQ_CloseComm(cid);

    // The notice went to the same full pipe: it is there, or lost with the
    // lines.
    std::vector<std::string> lines = SplitLines(read_so_far);
    const std::string notice = LossNotice(cid, "stderr", "Resource temporarily unavailable");
    lines.erase(std::remove(lines.begin(), lines.end(), notice.substr(0, notice.size() - 1)),
                lines.end());
    ExpectEveryLineWrittenOrCounted(lines, 2 + kCalls + 1);
}

// ---- A full disk -------------------------------------------------------------

// A tmpfs of 16 KiB mounted for the life of the scope (root only), half of
// it taken by a filler file that can be removed; else nothing (mounted()
// false).
class SmallTmpfs
{
public:
    SmallTmpfs()
    {
        if (geteuid() != 0 || dir_.path().empty() ||
            mount("tq_log_test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=16k,mode=0700") != 0)
            return;
        mounted_ = true;
        std::FILE *filler = std::fopen(Filler().c_str(), "w");
        if (filler != nullptr) {
            const std::string block(8192, 'f');
            std::fwrite(block.data(), 1, block.size(), filler);
            std::fclose(filler);
        }
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string Log() const { return dir_.path() + "/tq.log"; }
    void FreeSpace() const { std::remove(Filler().c_str()); }

private:
    std::string Filler() const { return dir_.path() + "/filler"; }
    TempDir dir_;
    bool mounted_ = false;
};

// 2000 transactions into a log that runs out of room: every call answered
// and sent, one notice on stderr. On a tmpfs, once room is made, the next
// line says how many were lost; /dev/full never takes a line.
TEST(LogTarget, AFullDiskLosesLinesNotCalls)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    SmallTmpfs disk;
    const std::string target = disk.mounted() ? disk.Log() : "/dev/full";
    TempDir dir;
    StderrFile caught(dir.path() + "/stderr.txt");
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", target.c_str());
        cid = OpenTcpUnit1(sim.port());
    }
    sim.TakeRequests();
    constexpr int kMany = 2000;
    for (int i = 0; i < kMany; i++) {
        uint16_t word = 1;
        ASSERT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK) << "call " << i;
    }
    EXPECT_EQ(sim.TakeRequests().size(), static_cast<size_t>(kMany));
    // The first line lost may have been written in part (a tmpfs has
    // room up to its last page).
    const std::string said = caught.Text();
    EXPECT_TRUE(said == LossNotice(cid, target, "No space left on device") ||
                (disk.mounted() && said == LossNotice(cid, target, "written in part")))
        << said << " (said once)";
    if (!disk.mounted()) {
        TQ_CloseComm(cid);
        return;
    }
    disk.FreeSpace();
    uint16_t word = 1;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    ExpectEveryLineWrittenOrCounted(SplitLines(FileText(target)), 2 + kMany + 1);
    TQ_CloseComm(cid);
}

// ---- Paths of any length -------------------------------------------------------

TEST(LogTarget, APathOfAnyLengthIsOpenedOrSaidToBeTooLong)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    TempDir dir;
    // Eleven folders of 100 characters: a path of some 1,150.
    std::string deep = dir.path();
    for (int i = 0; i < 11; i++)
        deep += "/" + std::string(99, 'd') + std::to_string(i % 10);
    ASSERT_TRUE(fs::create_directories(deep));
    deep += "/tq.log";
    ASSERT_GT(deep.size(), 1024u);
    // Longer than any path the system opens.
    const std::string too_long = dir.path() + "/" + std::string(5000, 'p');

    StderrFile caught(dir.path() + "/stderr.txt");
    int deep_cid = -1, long_cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", deep.c_str());
        deep_cid = OpenTcpUnit1(sim.port());
    }
    {
        ScopedEnv on("TQ_PLCLINK_LOG", too_long.c_str());
        long_cid = OpenTcpUnit1(sim.port());
    }
    uint16_t word = 1;
    EXPECT_EQ(TQ_ReadWord_D(long_cid, 0, 1, &word), RC_OK);
    TQ_CloseComm(deep_cid);
    TQ_CloseComm(long_cid);

    EXPECT_EQ(caught.Text(), "TQ_PlcLink: connection " + std::to_string(long_cid) +
                                 ": cannot open the log TQ_PLCLINK_LOG=" +
                                 too_long.substr(0, 200) +
                                 "... (File name too long); logging nothing for it\n");
    const std::vector<std::string> lines = SplitLines(FileText(deep));
    ASSERT_EQ(lines.size(), 3u); // open, set-slave, close
    EXPECT_NE(lines[0].find(" open -> ok timeout=500 ms"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find(" close"), std::string::npos) << lines[2];
}

} // namespace
} // namespace tqtest

#endif // !_WIN32
