// FolderChooser: the desktop portal's FileChooser over sd-bus, else zenity; see FolderChooser.h.
#include "FolderChooser.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Handed to posix_spawn so that zenity runs with this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace platform {

namespace {

using Answer = FolderChooser::Answer;
using Outcome = FolderChooser::Outcome;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

Answer unavailable(std::string why) { return {Outcome::unavailable, {}, std::move(why)}; }

bool isFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as one.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Milliseconds until sd-bus's next deadline (-1: none), for poll.
int busTimeoutMillis(sd_bus* bus)
{
    uint64_t timeout = UINT64_MAX;
    sd_bus_get_timeout(bus, &timeout);
    if (timeout == UINT64_MAX)
        return -1;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    // sd-bus gives its deadline as an absolute monotonic time in microseconds. Rounding up keeps
    // poll from waking just before the deadline and spinning: 1500 left gives (1500 + 999) / 1000
    // = 2 ms. The cap of 60000 keeps the value well inside int; a longer wait just takes another
    // turn of the caller's loop.
    return timeout <= nowUs ? 0 : int(std::min<uint64_t>((timeout - nowUs + 999) / 1000, 60000));
}

// Looks without waiting. Hang-up and error count as readable too, and a negative descriptor,
// meaning that the caller gave none, answers false.
bool readable(int fd)
{
    if (fd < 0)
        return false;
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---- the desktop portal -------------------------------------------------------------------

// One OpenFile request and what came back for it. The Response signal is taken only from the
// connection that answered the call (the portal itself), on the request's object path; one that
// arrives before the call's reply is kept until the reply says who the portal is.
struct PortalCall {
    struct Response {
        std::string sender;
        std::string path;
        // Only code 0 is taken as a choice, so a non-zero start value cannot pass for one.
        uint32_t code = 2;
        std::vector<std::string> uris;
    };

    std::string handle;       // the request object's path (expected, then as the portal says)
    std::string portalName;   // the unique name that answered the call
    bool replied = false;
    std::string callError;    // set when the call failed
    std::vector<Response> responses;

    // Finds the response that belongs to this request, or null while there is none. The senders
    // and paths are compared here and not on arrival, because portalName and handle are settled
    // only by onReply. The pointer leads into the vector, so it must not be kept across another
    // sd_bus_process, which may append to it.
    const Response* answer() const
    {
        if (!replied)
            return nullptr;
        for (const Response& r : responses)
            if (r.sender == portalName && r.path == handle)
                return &r;
        return nullptr;
    }

    // Called from sd_bus_process when OpenFile has returned or failed. It only records the result;
    // the loop in chooseWithPortal acts on it at its next turn.
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<PortalCall*>(userdata);
        // Set for a failed call as well, so replied alone does not mean that there is a request
        // object; callError has to be empty too.
        self->replied = true;
        if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
            self->callError = error->name ? error->name : "error";
            if (error->message)
                self->callError += std::string(": ") + error->message;
            return 0;
        }
        const char* sender = sd_bus_message_get_sender(message);
        self->portalName = sender ? sender : "";
        const char* path = nullptr;
        if (sd_bus_message_read(message, "o", &path) < 0 || path == nullptr) {
            self->callError = "the portal answered OpenFile without a request object";
            return 0;
        }
        self->handle = path;
        return 0;
    }

    // Reads the response code, then walks the dictionary of results and keeps only "uris". The
    // response is stored without judging who sent it; answer() does that.
    static int onResponse(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<PortalCall*>(userdata);
        Response r;
        const char* sender = sd_bus_message_get_sender(message);
        const char* path = sd_bus_message_get_path(message);
        r.sender = sender ? sender : "";
        r.path = path ? path : "";
        if (sd_bus_message_read(message, "u", &r.code) < 0)
            return 0;  // not a Response as the portal sends it
        if (sd_bus_message_enter_container(message, 'a', "{sv}") > 0) {
            // Entering yields 0 at the end of the array, which ends the walk; a negative result
            // ends it as well.
            while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(message, "s", &key) < 0)
                    break;
                char type = 0;
                const char* contents = nullptr;
                // The variant's type is looked at before it is entered, so a "uris" entry of
                // another type is skipped like an unknown key. Either way the whole value is
                // consumed, which sd-bus requires before the dictionary entry can be left.
                if (key != nullptr && std::strcmp(key, "uris") == 0 &&
                    sd_bus_message_peek_type(message, &type, &contents) > 0 && contents != nullptr &&
                    std::strcmp(contents, "as") == 0 && sd_bus_message_enter_container(message, 'v', "as") > 0) {
                    char** strv = nullptr;
                    if (sd_bus_message_read_strv(message, &strv) >= 0 && strv != nullptr) {
                        for (char** s = strv; *s != nullptr; ++s) {
                            r.uris.emplace_back(*s);
                            // sd_bus_message_read_strv hands over an allocated array of allocated
                            // strings, so the strings and then the array are freed here.
                            std::free(*s);
                        }
                        std::free(strv);
                    }
                    sd_bus_message_exit_container(message);
                } else if (sd_bus_message_skip(message, "v") < 0) {
                    break;
                }
                sd_bus_message_exit_container(message);
            }
            sd_bus_message_exit_container(message);
        }
        self->responses.push_back(std::move(r));
        return 0;
    }
};

// Appends one "{sv}" entry of the options.
int appendOption(sd_bus_message* m, const char* key, char type, const void* value, size_t size = 0)
{
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append_basic(m, 's', key);
    // Type 'y' stands for a byte array here: its signature becomes "ay" and size gives its length.
    // The other types are basic ones whose one letter is the whole signature, and size is unused.
    // For 's' the value is the text itself, for 'b' it points to an int.
    const char contents[2] = {type == 'y' ? 'a' : type, 0};
    const char* signature = type == 'y' ? "ay" : contents;
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', signature);
    if (r >= 0)
        r = type == 'y' ? sd_bus_message_append_array(m, 'y', value, size) : sd_bus_message_append_basic(m, type, value);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// Forms the object path on which the portal is expected to create the request, so that it can be
// listened to beforehand. With the unique name :1.42 and the token t it ends in /request/1_42/t:
// the colon goes and dots become underscores, since object paths allow neither. Empty when the
// connection has no unique name.
std::string requestPathFor(sd_bus* bus, const std::string& token)
{
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr)
        return {};
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

Answer chooseWithPortal(const FolderChooser::Request& request, int stopFd)
{
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0)
        return unavailable(std::string("no session bus (") + std::strerror(-r) + ")");
    static std::atomic<unsigned> serial{0};
    // The process id and the counter together give each request its own token, also when several
    // choosers run at once.
    const std::string token = "tonehaven" + std::to_string(::getpid()) + "_" + std::to_string(++serial);

    PortalCall call;
    call.handle = requestPathFor(bus, token);
    sd_bus_slot* expectedMatch = nullptr;
    sd_bus_slot* returnedMatch = nullptr;
    sd_bus_slot* callSlot = nullptr;
    sd_bus_message* m = nullptr;
    Answer answer = unavailable("the portal could not be asked");
    // From here on the function returns only through this, directly or by way of closeRequest. The
    // unref functions accept null, so it works at whatever stage a step failed. The slots go
    // before the bus and while call still exists, because their callbacks hold a pointer to it.
    const auto finish = [&](Answer a) {
        sd_bus_message_unref(m);
        sd_bus_slot_unref(callSlot);
        sd_bus_slot_unref(returnedMatch);
        sd_bus_slot_unref(expectedMatch);
        sd_bus_flush_close_unref(bus);
        return a;
    };

    // Listening before the call: the portal may answer at once.
    int r = sd_bus_match_signal(bus, &expectedMatch, nullptr, call.handle.c_str(), kRequest, "Response",
                                &PortalCall::onResponse, &call);
    if (r < 0)
        return finish(unavailable(std::string("cannot listen for the portal's answer (") + std::strerror(-r) + ")"));
    // r carries the first failure through the chain: a step runs only while r is not negative, so
    // the single check after the call covers them all.
    r = sd_bus_message_new_method_call(bus, &m, kPortal, kPortalPath, kFileChooser, "OpenFile");
    // The empty first argument is the parent window: the dialog is tied to none.
    if (r >= 0)
        r = sd_bus_message_append(m, "ss", "", request.title.c_str());
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "{sv}");
    // sd-bus reads a 'b' value through an int pointer, so a bool would be the wrong size.
    const int yes = 1;
    // The portal builds the request object's path from this token, which is what makes it match
    // call.handle.
    if (r >= 0)
        r = appendOption(m, "handle_token", 's', token.c_str());
    if (r >= 0)
        r = appendOption(m, "directory", 'b', &yes);
    if (r >= 0)
        r = appendOption(m, "modal", 'b', &yes);
    // The portal takes this path as bytes with the ending NUL, hence size() + 1. A start folder
    // that does not exist is left out, and the portal picks its own.
    if (r >= 0 && isFolder(request.startFolder))
        r = appendOption(m, "current_folder", 'y', request.startFolder.c_str(), request.startFolder.size() + 1);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    // A timeout of 0 means sd-bus's default. It bounds only the reply that names the request
    // object, not the time the dialog stays open, since the choice comes later as a signal.
    if (r >= 0)
        r = sd_bus_call_async(bus, &callSlot, m, &PortalCall::onReply, &call, 0);
    if (r < 0)
        return finish(unavailable(std::string("cannot ask the portal (") + std::strerror(-r) + ")"));

    // Closing before the portal has named its request object waits (a while) for that name, so
    // that the dialog the portal may already show can be closed as well.
    const auto closeRequest = [&] {
        // Without a successful reply there is no confirmed object to close. The call has no
        // callback because nobody is left to hear its answer, and the flush sends it before the
        // connection goes.
        if (call.replied && call.callError.empty()) {
            sd_bus_call_method_async(bus, nullptr, call.portalName.c_str(), call.handle.c_str(), kRequest, "Close",
                                     nullptr, nullptr, "");
            sd_bus_flush(bus);
        }
        return finish({Outcome::cancelled, {}, "portal: closed by the program"});
    };
    bool stopping = false;
    // Five seconds from now on the monotonic clock, which changes to the wall clock do not move.
    const auto stopDeadline = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec + 5;
    };
    time_t giveUpAt = 0;
    bool matchedReturned = false;
    for (;;) {
        // After a stop the loop runs on only to learn the request's name. This test comes before
        // the ones for errors and answers, so a failed call also ends as cancelled here and does
        // not lead on to zenity.
        if (stopping) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (call.replied || now.tv_sec >= giveUpAt)
                return closeRequest();
        }
        // Being unavailable, and not cancelled, is what lets choose go on to zenity.
        if (call.replied && !call.callError.empty())
            return finish(unavailable("no portal answered: " + call.callError));
        if (call.replied && !matchedReturned) {
            // Set first, so that the second match is added at most once.
            matchedReturned = true;
            // Older portals name the request object themselves.
            if (call.handle != requestPathFor(bus, token)) {
                r = sd_bus_match_signal(bus, &returnedMatch, nullptr, call.handle.c_str(), kRequest, "Response",
                                        &PortalCall::onResponse, &call);
                if (r < 0)
                    return finish(unavailable("cannot listen for the portal's answer"));
            }
        }
        if (const PortalCall::Response* response = call.answer()) {
            // Any code but 0 means that the dialog ended without a choice.
            if (response->code != 0)
                return finish({Outcome::cancelled, {}, "portal"});
            for (const std::string& uri : response->uris) {
                const std::string path = FolderChooser::pathFromFileUri(uri);
                if (!path.empty())
                    return finish({Outcome::chosen, path, "portal"});
            }
            // A folder that is no local path (another URI scheme) cannot be written to here.
            return finish({Outcome::cancelled, {}, "portal: no local folder in the answer"});
        }
        // One call handles a limited piece of work, and a positive result means there may be more.
        // The loop then checks the state again and comes back here before it polls; otherwise it
        // could sleep while messages already read from the socket wait inside sd-bus.
        r = sd_bus_process(bus, nullptr);
        // After the reply a dialog may have been on screen, so a lost bus counts as cancelled and
        // no second dialog follows. Before it, unavailable leaves the way open for zenity.
        if (r < 0)
            return finish(call.replied ? Answer{Outcome::cancelled, {}, "portal: the session bus went away"}
                                       : unavailable(std::string("session bus lost (") + std::strerror(-r) + ")"));
        if (r > 0)
            continue;
        const int events = sd_bus_get_events(bus);
        if (events < 0)
            return finish(unavailable("session bus lost"));
        pollfd fds[2] = {{sd_bus_get_fd(bus), short(events), 0}, {stopFd, POLLIN, 0}};
        // Nothing reads the stop descriptor, so it stays readable. Once seen it is left out, or
        // poll would return at once on each turn until the deadline.
        const bool watchStop = stopFd >= 0 && !stopping;
        int millis = busTimeoutMillis(bus);
        // Steps of at most 100 ms make sure that giveUpAt is looked at even when the bus stays
        // silent and has no deadline of its own.
        if (stopping)
            millis = millis < 0 ? 100 : std::min(millis, 100);
        // An interrupted poll leaves revents at the 0 they were set to, so the loop just takes
        // another turn.
        if (::poll(fds, watchStop ? 2 : 1, millis) < 0 && errno != EINTR)
            return finish(unavailable(std::string("poll: ") + std::strerror(errno)));
        if (watchStop && fds[1].revents != 0) {
            // The dialog goes with its request object; no answer to Close is waited for.
            stopping = true;
            giveUpAt = stopDeadline();
        }
    }
}

// ---- zenity -------------------------------------------------------------------------------

// The program's path on $PATH; relative entries (the current folder) are never searched.
std::string findOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    // A missing colon gives npos, which min turns into the end of the text. For "/a:/b" the
    // entries start at 0 and 3; begin then becomes 6, past the size of 5, and the loop ends.
    while (begin <= all.size()) {
        const size_t end = std::min(all.find(':', begin), all.size());
        const std::string dir = all.substr(begin, end - begin);
        begin = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Folders can carry execute permission too, so the regular-file test is needed beside
        // access.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs zenity as a child with its output on a pipe, reads until end of file, an error or a stop,
// then collects the exit status. After a successful spawn every way out waits for the child first,
// so no zombie remains.
Answer chooseWithZenity(const FolderChooser::Request& request, int stopFd)
{
    const std::string program = findOnPath("zenity");
    if (program.empty())
        return unavailable("no zenity on PATH");
    std::vector<std::string> args{program, "--file-selection", "--directory"};
    if (!request.title.empty())
        args.push_back("--title=" + request.title);
    // The ending slash marks the name as a folder to open instead of an entry to select in its
    // parent: /music becomes /music/, while / stays as it is.
    if (isFolder(request.startFolder))
        args.push_back("--filename=" + request.startFolder + (request.startFolder.back() == '/' ? "" : "/"));
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    // No shell is involved, so titles and folder names need no quoting.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both ends from leaking into other children; the copy that adddup2 makes
    // as the child's standard output does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return unavailable(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The dialog holds none of the program's files or sockets (a listening socket kept open by
    // it would outlive the program).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return unavailable("zenity did not start (" + std::string(std::strerror(spawned)) + ")");
    }

    std::string output;
    bool stopped = false;
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {stopFd, POLLIN, 0}};
        // No time limit: the dialog may stay open as long as the person likes. With no stop
        // descriptor only the pipe is watched.
        if (::poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Tested before the pipe, so a stop wins over output that became readable in the same
        // poll.
        if (stopFd >= 0 && fds[1].revents != 0) {
            stopped = true;
            ::kill(pid, SIGTERM);
            break;
        }
        char buffer[4096];
        // Yields 0 once the last write end is closed. The parent gave up its own copy right after
        // the spawn; had it kept it, end of file would never come.
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Beyond 64 KiB the output is still read but dropped, so that the child does not block on
        // a full pipe. The test comes before the append, so the limit can be passed by less than
        // one buffer.
        if (output.size() < (1u << 16))
            output.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    if (stopped) {
        // Asked to end, in bounded steps; one that does not end is killed.
        pid_t ended = 0;
        // Up to 100 looks 20 ms apart, about two seconds in all. waitpid yields 0 while the child
        // still runs.
        for (int step = 0; step < 100 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++step)
            ::usleep(20000);
        if (ended == 0)
            ::kill(pid, SIGKILL);
        // Either the child has been collected or waitpid failed; a further wait has nothing to
        // collect in both cases.
        if (ended != 0)
            return {Outcome::cancelled, {}, "zenity: closed by the program"};
    }
    // Reached after an ordinary end of output or after SIGKILL, so this wait blocks; only an
    // interruption by a signal repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return {Outcome::cancelled, {}, "zenity: closed by the program"};
    if (!WIFEXITED(status))
        return {Outcome::cancelled, {}, "zenity ended by a signal"};
    // zenity exits with 1 when the person cancels or closes the dialog, which is an answer and not
    // a failure.
    if (WEXITSTATUS(status) == 1)
        return {Outcome::cancelled, {}, "zenity"};
    if (WEXITSTATUS(status) != 0)
        return unavailable("zenity failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    // One line: the folder, ended by a line feed (which a folder name may hold too, so only the
    // last one goes).
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (output.empty() || output[0] != '/' || output.find('\0') != std::string::npos)
        return {Outcome::cancelled, {}, "zenity answered no folder"};
    return {Outcome::chosen, output, "zenity"};
}

}  // namespace

// ---- FolderChooser ------------------------------------------------------------------------

FolderChooser::Backend FolderChooser::backendFromEnvironment()
{
    const char* choice = std::getenv("TONEHAVEN_FOLDER_CHOOSER");
    if (choice == nullptr)
        return Backend::automatic;
    if (std::strcmp(choice, "portal") == 0)
        return Backend::portal;
    if (std::strcmp(choice, "zenity") == 0)
        return Backend::zenity;
    if (std::strcmp(choice, "none") == 0)
        return Backend::none;
    return Backend::automatic;
}

std::string FolderChooser::pathFromFileUri(const std::string& uri)
{
    static const std::string scheme = "file://";
    if (uri.size() < scheme.size() || uri.compare(0, scheme.size(), scheme) != 0)
        return {};
    std::string rest = uri.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return {};
    rest.erase(0, slash);
    // A query or fragment has no place in a folder's URI.
    if (rest.find_first_of("?#") != std::string::npos)
        return {};
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must exist and be hexadecimal, so a text ending in "%2" is refused as a
        // whole. "%20" gives 2 * 16 + 0 = 32, a space; i then skips the two digits and the loop
        // steps past the rest.
        if (i + 2 >= rest.size() || hex(rest[i + 1]) < 0 || hex(rest[i + 2]) < 0)
            return {};
        path += char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
        i += 2;
    }
    // Tested after decoding, because "%00" brings in a NUL that the raw text does not show.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return {};
    // "file:///a/b/" names the folder b.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

FolderChooser::Answer FolderChooser::choose(const Request& request, Backend backend, int stopFd)
{
    // An explicit back end takes precedence over the environment variable. The value may still be
    // automatic afterwards, which means the portal first and then zenity.
    if (backend == Backend::automatic)
        backend = backendFromEnvironment();
    if (backend == Backend::none)
        return unavailable("no folder chooser (TONEHAVEN_FOLDER_CHOOSER=none)");
    std::string why;
    if (backend == Backend::automatic || backend == Backend::portal) {
        Answer a = chooseWithPortal(request, stopFd);
        // Only unavailable leads on to zenity. A dialog the person cancelled must not be followed
        // by a second one.
        if (a.outcome != Outcome::unavailable || backend == Backend::portal)
            return a;
        why = a.detail;
        // A stop may have come while the portal was failing; without this look zenity would be
        // started just to be ended.
        if (readable(stopFd))
            return {Outcome::cancelled, {}, "closed by the program"};
    }
    Answer a = chooseWithZenity(request, stopFd);
    // Keeps both reasons, so the detail tells why the portal failed as well as zenity.
    if (a.outcome == Outcome::unavailable && !why.empty())
        a.detail = why + "; " + a.detail;
    return a;
}

FolderChooser::FolderChooser() = default;

FolderChooser::~FolderChooser() { close(); }

bool FolderChooser::start(Request request, Callback callback, Backend backend)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two cases are refused. m_open covers a dialog still on screen; the thread comparison covers
    // a start from the callback, when m_open is already false but the join below would wait for
    // the calling thread itself.
    if (m_open || m_thread.get_id() == std::this_thread::get_id())
        return false;
    if (m_thread.joinable())
        m_thread.join();  // the last dialog's thread, whose callback has returned
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    // A new eventfd for each dialog starts at 0, so a stop meant for an earlier one cannot end
    // this one.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        return false;
    m_open = true;
    // Copied so that the thread does not read the member without the lock.
    const int stopFd = m_stopFd;
    // The thread uses this, so the chooser must outlive it; the destructor ensures that by joining
    // through close().
    m_thread = std::thread([this, stopFd, request = std::move(request), callback = std::move(callback), backend] {
        const Answer answer = choose(request, backend, stopFd);
        {
            // Answered: the next dialog may open, even from the callback's consequences.
            std::lock_guard<std::mutex> done(m_mutex);
            m_open = false;
        }
        if (callback)
            callback(answer);
    });
    return true;
}

bool FolderChooser::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

// Signals the stop, joins the thread, then closes the descriptor. The order matters: the thread
// may poll the descriptor until it ends, and a number closed too early could be reused for
// something else.
void FolderChooser::close()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopFd >= 0) {
            const uint64_t one = 1;
            // A non-zero counter makes the eventfd readable. Nobody reads it back, so the stop
            // stays visible to the portal loop, to the check between the back ends and to zenity's
            // loop alike.
            [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        }
        // Moved out so that the join happens without the mutex. The thread takes that mutex to
        // clear m_open, and joining while holding it would deadlock.
        thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        // Makes a repeated close harmless, such as the destructor's after an explicit one.
        m_stopFd = -1;
    }
}

}  // namespace platform
