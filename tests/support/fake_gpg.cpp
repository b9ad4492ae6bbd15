// A scripted stand-in for the engine, for what the real one cannot be made
// to do on demand. It records its argv (words ended by NUL, runs ended by
// 0x1e) to $FAKE_GPG_ARGV and
// runs the script named by $FAKE_GPG_SCRIPT, one command per line:
//   status TEXT        "[GNUPG:] TEXT\n" on the status descriptor
//   raw TEXT           TEXT (with \n escapes) on the status descriptor
//   logger TEXT        TEXT and a newline on the logger descriptor
//   logger-bytes N     N bytes of 'l' on the logger descriptor
//   stdout TEXT        TEXT and a newline on standard output
//   stdout-bytes N     N bytes of 'x' on standard output
//   cat                copies standard input to standard output
//   close-stdin        closes standard input
//   close-status       closes the status descriptor
//   answer             reads one line from the command descriptor and
//                      appends it (or "<EOF>") to $FAKE_GPG_ANSWERS
//   passphrase         reads the --passphrase-fd descriptor to its end and
//                      appends what it got and a newline to $FAKE_GPG_ANSWERS
//   sleep MS           pauses
//   hang               waits until killed
//   ask-forever TEXT   asks "[GNUPG:] TEXT" again and again, recording each
//                      answer and confirming it with GOT_IT, until killed
//   chatter TEXT       writes "[GNUPG:] TEXT" lines until killed
//   ignore-term        ignores SIGTERM
//   fork-hold SECONDS  forks a child that keeps every descriptor open for
//                      SECONDS and writes its pid to $FAKE_GPG_HOLD_PID
//   tell-pid           writes its own pid to $FAKE_GPG_HOLD_PID
//   exit N             ends with exit code N
//   when-arg WORD      the lines up to the next when-arg run only when WORD
//                      is one of the run's words, so one script serves a
//                      listing and the run that follows it
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int status_fd = -1, logger_fd = -1, command_fd = -1, passphrase_fd = -1;

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

void append_to(const char* env, const std::string& text) {
    const char* path = std::getenv(env);
    if (!path) return;
    std::ofstream f(path, std::ios::app | std::ios::binary);
    f << text;
}

std::string read_command_line() {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = read(command_fd, &c, 1);
        if (n <= 0) return line.empty() ? "<EOF>" : line;
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string record;
    std::vector<std::string> words(argv, argv + argc);
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record += '\0';
        if (i + 1 < argc) {
            if (!std::strcmp(argv[i], "--status-fd")) status_fd = std::atoi(argv[i + 1]);
            if (!std::strcmp(argv[i], "--logger-fd")) logger_fd = std::atoi(argv[i + 1]);
            if (!std::strcmp(argv[i], "--command-fd")) command_fd = std::atoi(argv[i + 1]);
            if (!std::strcmp(argv[i], "--passphrase-fd")) passphrase_fd = std::atoi(argv[i + 1]);
        }
    }
    record += '\x1e';
    append_to("FAKE_GPG_ARGV", record);

    const char* script = std::getenv("FAKE_GPG_SCRIPT");
    std::ifstream in(script ? script : "");
    std::string line;
    bool active = true;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string cmd = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (cmd == "when-arg") {
            active = std::find(words.begin(), words.end(), arg) != words.end();
        } else if (!active) {
            continue;
        } else if (cmd == "status") {
            write_all(status_fd, "[GNUPG:] " + arg + "\n");
        } else if (cmd == "raw") {
            write_all(status_fd, unescape(arg));
        } else if (cmd == "logger") {
            write_all(logger_fd, arg + "\n");
        } else if (cmd == "logger-bytes") {
            write_all(logger_fd, std::string(std::strtoul(arg.c_str(), nullptr, 10), 'l'));
        } else if (cmd == "stdout") {
            write_all(1, arg + "\n");
        } else if (cmd == "stdout-bytes") {
            write_all(1, std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'));
        } else if (cmd == "cat") {
            char buf[65536];
            ssize_t n;
            while ((n = read(0, buf, sizeof buf)) > 0) write_all(1, std::string(buf, static_cast<size_t>(n)));
        } else if (cmd == "close-stdin") {
            close(0);
        } else if (cmd == "close-status") {
            close(status_fd);
        } else if (cmd == "answer") {
            append_to("FAKE_GPG_ANSWERS", read_command_line() + "\n");
        } else if (cmd == "passphrase") {
            std::string got;
            char c;
            while (read(passphrase_fd, &c, 1) == 1) got += c;
            append_to("FAKE_GPG_ANSWERS", got + "\n");
        } else if (cmd == "sleep") {
            usleep(static_cast<useconds_t>(std::atoi(arg.c_str())) * 1000);
        } else if (cmd == "hang") {
            for (;;) pause();
        } else if (cmd == "ask-forever") {
            // Like an engine that never accepts the answer it gets; after
            // the end of its command input it keeps asking all the same.
            for (;;) {
                write_all(status_fd, "[GNUPG:] " + arg + "\n");
                append_to("FAKE_GPG_ANSWERS", read_command_line() + "\n");
                write_all(status_fd, "[GNUPG:] GOT_IT\n");
            }
        } else if (cmd == "chatter") {
            for (;;) {
                write_all(status_fd, "[GNUPG:] " + arg + "\n");
                usleep(1000);
            }
        } else if (cmd == "ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (cmd == "fork-hold") {
            const pid_t pid = fork();
            if (pid == 0) {
                sleep(static_cast<unsigned>(std::atoi(arg.c_str())));
                _exit(0);
            }
            append_to("FAKE_GPG_HOLD_PID", std::to_string(pid) + "\n");
        } else if (cmd == "tell-pid") {
            append_to("FAKE_GPG_HOLD_PID", std::to_string(getpid()) + "\n");
        } else if (cmd == "die") {
            signal(SIGKILL, SIG_DFL);
            raise(SIGKILL);  // an engine that crashes or is killed
        } else if (cmd == "exit") {
            return std::atoi(arg.c_str());
        }
    }
    return 0;
}
