// The program's start as a user meets it: from the start of the process to the first answer on
// "/ws" (the WebSocket handshake the interface makes first), with an empty library and with a
// library of 100,000 songs, beside a reference that only starts POCO's HTTP server on the port
// the same port scan chooses (StartupReference.cpp). Each run starts in fresh per-user folders
// (the large library copied in beforehand), on the simulated audio hardware and a virtual X
// server started once; each program is ended with SIGTERM after its answer. Prints the medians
// of 5 runs (--runs=N) with min-max and ours / reference; targets: 1 s empty, 1.5 s large.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PeerBench.h"

// Times program starts from outside, as a parent process that spawns the executable, reads its
// port from a pipe and then repeats a handshake until it succeeds. Each measurement goes from
// Start through RunEnvironment to TimeStart, which runs Spawn, ReadPort, WebSocketAnswers and End
// in that order. The globals carry the setup: StartDisplay fills g_display, which RunEnvironment
// passes to the programs, and MakeLargeLibrary then fills g_largeLibrary, which needs a working
// display because it starts the program itself. Print turns the collected times into ratios at the
// end.
extern char** environ;

namespace {

using benchsupport::Clock;
using benchsupport::SecondsSince;
using benchsupport::Spread;
using benchsupport::SpreadOf;

int g_runs = 5;
std::string g_display;
// Stays 0 when an existing display is used, so main knows there is no server of its own to stop.
pid_t g_xvfb = 0;

// A started program with its standard output on a pipe.
struct Child {
    // 0 means nothing is running and -1 below means no pipe is open; End tests both, so it accepts
    // a default Child.
    pid_t pid = 0;
    int out = -1;
};

// Starts args[0] as a path, without a PATH search, and with env as its complete environment:
// nothing is inherited from the benchmark's own variables. A failure is reported as pid 0.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int pipes[2];
    Child child;
    // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 1
    // does not have that flag and stays open as its standard output.
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These arrays only point into the strings of args and env, which must stay unchanged until
    // posix_spawn returns. Both need the closing null pointer.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    child.out = pipes[0];
    return child;
}

// Asks with SIGTERM, polls every 2 ms for the exit and uses SIGKILL after 30 s. Either way the
// process is reaped before the return, so the next run does not share the machine or the port
// range with it.
void End(Child& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        const auto limit = Clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > limit) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                break;
            }
            ::usleep(2000);
        }
    }
    if (child.out >= 0)
        ::close(child.out);
    // Back to pid 0 and out -1, so a second call does nothing.
    child = Child{};
}

// The port of the printed address line, read as it comes (within 60 s).
std::optional<int> ReadPort(const Child& child)
{
    std::string text;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    const std::string mark = "Tonehaven: http://127.0.0.1:";
    while (Clock::now() < limit) {
        pollfd p{child.out, POLLIN, 0};
        // The short wait of 100 ms brings the loop back to its deadline even when the program
        // prints nothing.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        // End of file here means the program closed its output, usually by exiting, before the
        // address line was complete.
        if (n <= 0)
            return std::nullopt;
        text.append(buffer, size_t(n));
        const size_t at = text.find(mark);
        if (at != std::string::npos && text.find('/', at + mark.size()) != std::string::npos)
            return std::atoi(text.c_str() + at + mark.size());
    }
    return std::nullopt;
}

// True once the server at the port answered a WebSocket handshake on "/ws" with 101.
bool WebSocketAnswers(int port)
{
    // Makes one attempt on a new connection. A refused connection simply gives false, and
    // TimeStart tries again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://" + host +
                                    "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; a SIGPIPE
        // would end the whole benchmark.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            std::string reply;
            char buffer[1024];
            pollfd p{fd, POLLIN, 0};
            // Reads until the blank line that ends the response headers, since the reply may come
            // in pieces. The 30 s limit applies to each wait, not to the whole reply.
            while (reply.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 30000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                reply.append(buffer, size_t(n));
            }
            // Position 0 makes this a prefix test: only the status line counts, so a 404 or an
            // empty reply is false.
            ok = reply.rfind("HTTP/1.1 101", 0) == 0;
        }
    }
    ::close(fd);
    return ok;
}

// Fresh per-user folders for one run; the library copied in when given.
std::vector<std::string> RunEnvironment(const benchsupport::TempFolder& folder, const std::string& run,
                                        const std::string& library)
{
    const std::filesystem::path root = folder.file(run);
    std::error_code ec;
    // Needed because folder names come back: Start counts from 0 on each call, so with one
    // iteration per repetition every run uses "run0".
    std::filesystem::remove_all(root, ec);
    for (const char* sub : {"data/Tonehaven", "config", "tmp", "programs", "volumes"})
        std::filesystem::create_directories(root / sub, ec);
    if (!library.empty())
        std::filesystem::copy_file(library, root / "data/Tonehaven/Tonehaven.db", ec);
    return {"HOME=" + root.string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "TMPDIR=" + (root / "tmp").string(),
            "TONEHAVEN_PROGRAMS=" + (root / "programs").string(),
            "TONEHAVEN_VOLUMES=" + (root / "volumes").string(),
            "TONEHAVEN_HAL=sim",
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "DISPLAY=" + g_display};
}

// One start of the program (ours, or the reference): seconds to the first answer on "/ws".
std::optional<double> TimeStart(const std::string& exe, const std::vector<std::string>& env)
{
    // Taken before Spawn, so creating the process and loading the executable are part of the
    // result.
    const auto t0 = Clock::now();
    // The same second argument goes to both programs; the reference's main takes no arguments and
    // ignores it.
    Child child = Spawn({exe, "TonehavenBrowser"}, env);
    if (child.pid <= 0)
        return std::nullopt;
    std::optional<double> seconds;
    if (const std::optional<int> port = ReadPort(child))
        for (int attempt = 0; attempt < 1000 && !seconds; ++attempt) {
            if (WebSocketAnswers(*port))
                seconds = SecondsSince(t0);
            else
                ::usleep(1000);
        }
    End(child);
    return seconds;
}

benchsupport::TempFolder g_folder;
std::string g_largeLibrary;

void Start(benchmark::State& state, const std::string& exe, const std::string& library)
{
    int run = 0;
    for (auto _ : state) {
        // Clearing the folders and copying the library happen here, outside the measured time,
        // because only the value given to SetIterationTime is reported.
        const auto env = RunEnvironment(g_folder, "run" + std::to_string(run++), library);
        const std::optional<double> seconds = TimeStart(exe, env);
        if (!seconds) {
            state.SkipWithError("no answer on /ws");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

void BM_StartEmptyLibrary(benchmark::State& state) { Start(state, TH_TONEHAVEN, ""); }
void BM_StartLargeLibrary(benchmark::State& state) { Start(state, TH_TONEHAVEN, g_largeLibrary); }
void BM_StartReference(benchmark::State& state) { Start(state, TH_STARTUP_REFERENCE, ""); }

// A virtual X server for the whole benchmark when there is no display (the program's hidden
// window needs one); its start is not part of any run.
bool StartDisplay()
{
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        g_display = display;
        return true;
    }
    int pipes[2];
    if (::pipe(pipes) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -displayfd 3, Xvfb picks a free display number itself and writes it to descriptor 3
    // once it is ready, so no number has to be guessed.
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24", nullptr};
    const int spawned = posix_spawn(&g_xvfb, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    if (spawned != 0) {
        ::close(pipes[0]);
        return false;
    }
    // One byte is kept back from the read, so the zeroed array always ends the text. "99" and a
    // newline become ":99".
    char number[32] = {};
    pollfd p{pipes[0], POLLIN, 0};
    const bool got = ::poll(&p, 1, 30000) > 0 && ::read(pipes[0], number, sizeof number - 1) > 0;
    ::close(pipes[0]);
    if (!got)
        return false;
    g_display = ":" + std::to_string(std::atoi(number));
    return true;
}

// The library of 100,000 songs: the program makes its tables once, sqlite3 adds the rows.
bool MakeLargeLibrary()
{
    const auto env = RunEnvironment(g_folder, "large", "");
    // TimeStart returns only after End has reaped the program, so sqlite3 does not work on the
    // file beside it.
    if (!TimeStart(TH_TONEHAVEN, env))
        return false;
    const std::string db = g_folder.file("large/data/Tonehaven/Tonehaven.db");
    // The remainders spread the songs over 997 artists and 9973 albums: song 1000 gets "Artist 3"
    // and "Album 1000".
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO \"Library\" (SongID, PlayOrder, Title, Artist, Album, FileFormat, SampleRate, NumChannels, "
        "BitsPerSample, TotalTime, FilePaths) SELECT i, i, 'Song ' || i, 'Artist ' || (i % 997), 'Album ' || (i % 9973), "
        "'FLAC', 44100, 2, 16, '00:03:30', '<FileInfo><Section><Track><File><FilePath type=\"string\" "
        "option=\"absolute\">/music/' || i || '.flac</FilePath><StartSample type=\"integer\">0</StartSample>"
        "<StopSample type=\"integer\">-1</StopSample></File></Track></Section></FileInfo>' FROM n;";
    const std::string script = g_folder.file("large.sql");
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        // The SQL contains percent signs, so it must be an argument and never the format string.
        std::fprintf(f, "BEGIN;\n%s\nCOMMIT;\n", sql.c_str());
        std::fclose(f);
    } else {
        return false;
    }
    if (!benchsupport::Shell("sqlite3 -batch '" + db + "' < '" + script + "'"))
        return false;
    // Runs copy from this separate file, so what a run changes in its own library does not reach
    // the next one.
    g_largeLibrary = g_folder.file("Tonehaven-100000.db");
    std::error_code ec;
    std::filesystem::copy_file(db, g_largeLibrary, ec);
    return !ec;
}

void Print(const benchsupport::TimesReporter& reporter)
{
    const auto* reference = reporter.Times("BM_StartReference");
    std::printf("\nStart to the first answer on /ws, %d runs each (median, min-max):\n", g_runs);
    // Without reference times there is no ratio, so the function stops here.
    if (reference == nullptr) {
        std::printf("  reference not measured\n");
        return;
    }
    const Spread r = SpreadOf(*reference);
    std::printf("  reference (POCO's HTTP server alone): %.0f ms (%.0f-%.0f)\n", r.median * 1e3, r.min * 1e3,
                r.max * 1e3);
    const struct {
        const char* name;
        const char* what;
        double target;
    } cases[] = {{"BM_StartEmptyLibrary", "ours, empty library", 1.0},
                 {"BM_StartLargeLibrary", "ours, 100,000 songs", 1.5}};
    for (const auto& c : cases) {
        const auto* times = reporter.Times(c.name);
        if (times == nullptr) {
            std::printf("  %s: not measured\n", c.what);
            continue;
        }
        // The range pairs opposite extremes. Ours 400 ms (380-450) against 50 ms (40-60) prints
        // 8.00 (6.33-11.25), from 380/60 and 450/40.
        const Spread o = SpreadOf(*times);
        std::printf("  %s: %.0f ms (%.0f-%.0f), target <= %.0f ms; ours / reference %.2f (%.2f-%.2f)\n", c.what,
                    o.median * 1e3, o.min * 1e3, o.max * 1e3, c.target * 1e3, o.median / r.median, o.min / r.max,
                    o.max / r.min);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            g_runs = std::max(5, std::atoi(argv[i] + 7));
        else
            rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    for (const char* name : {"BM_StartReference", "BM_StartEmptyLibrary", "BM_StartLargeLibrary"}) {
        auto* b = benchmark::RegisterBenchmark(name, name == std::string("BM_StartReference") ? BM_StartReference
                                                     : name == std::string("BM_StartEmptyLibrary")
                                                         ? BM_StartEmptyLibrary
                                                         : BM_StartLargeLibrary);
        // One iteration per repetition makes every start a sample of its own for the median.
        // g_runs must be parsed before this point.
        b->UseManualTime()->Iterations(1)->Repetitions(g_runs)->Unit(benchmark::kMillisecond);
    }
    benchsupport::TimesReporter reporter;
    // The && order matters: the folder is needed by all that follows, and the library can be made
    // only once g_display is set.
    const int result = benchsupport::RunBenchmarks(
        count, rest.data(), reporter, [] { return g_folder.ok() && StartDisplay() && MakeLargeLibrary(); },
        "startup bench: no temporary folder, no X server or no library could be made", [&] { Print(reporter); });
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
    }
    return result;
}
