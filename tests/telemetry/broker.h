/*
 * Gives tests a live MQTT server and a client that records its traffic. The objects build on one
 * another: a TempDir must outlive the Broker that keeps a reference to it, and Broker polls its
 * port before the constructor returns, so that a Subscriber made next can connect. Subscriber
 * waits in turn for its subscription to be acknowledged, so messages published after that reach
 * it. From then on libmosquitto's network thread appends messages under a mutex, while the test
 * waits on the condition variable or takes copies.
 */
#pragma once
// A real mosquitto broker for the tests, from Debian's package: its own
// temporary folder and configuration, a free port on 127.0.0.1, run as the
// user nobody when the tests run as root, and stopped by the destructor, so a
// failing test stops it too. Subscriber is a plain libmosquitto client that
// keeps every message it sees.
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telemetry_test {

// Binding to port 0 makes the kernel pick an unused port, and getsockname() reads back which one.
// The socket is closed before returning so that mosquitto can bind the same number.
inline int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A completed TCP connection is the sign of life. Nothing is sent over it, so no MQTT session
// comes about.
inline bool portAccepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

inline int run(const std::string& command)
{
    // system() returns a wait status, not an exit code: a command that exits with 3 gives 3 here,
    // one whose shell is killed by a signal gives -1.
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp() writes the real name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kvst-mqtt-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        // The broker runs as nobody and reads its files here.
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& text) const
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mode changes. The mode is set explicitly because a strict umask could keep the user
        // nobody from reading the file.
        std::ofstream(file(name)) << text;
        std::filesystem::permissions(file(name), std::filesystem::perms(0644));
    }

private:
    std::filesystem::path path_;
};

class Broker {
public:
    // `listeners` is the configuration's listener part; "%PORT%" stands for port().
    explicit Broker(const TempDir& dir, std::string listeners = "listener %PORT% 127.0.0.1\nallow_anonymous true\n")
        : dir_(dir), port_(freePort())
    {
        std::string conf = "persistence false\nper_listener_settings false\n" + std::move(listeners);
        for (size_t at; (at = conf.find("%PORT%")) != std::string::npos;)
            conf.replace(at, 6, std::to_string(port_));
        dir_.write("mosquitto.conf", conf);
        start();
    }
    ~Broker() { stop(); }

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string log() const
    {
        std::ifstream in(dir_.file("mosquitto.log"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Also brings the broker back after stop(), on the same port and configuration, so clients can
    // reconnect. Call it only when none is running, as pid_ holds a single child.
    void start()
    {
        // Appending keeps the log of earlier runs across a restart. The file is opened before the
        // change of user, so nobody needs no write access to it.
        const int logFd = ::open(dir_.file("mosquitto.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const std::string conf = dir_.file("mosquitto.conf");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            // setpriv replaces itself with mosquitto instead of starting a child, so pid_ is the
            // broker's own process and signals reach it directly.
            if (::getuid() == 0)
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        "/usr/sbin/mosquitto", "-c", conf.c_str(), "-v", static_cast<char*>(nullptr));
            else
                ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), "-v", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(logFd);
        // At most 500 probes 10 ms apart, about five seconds. Running out of probes raises no
        // error here; log() holds what the broker said.
        for (int i = 0; i < 500 && !portAccepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // SIGSTOP freezes it with its sockets open, as a hung broker; SIGCONT thaws it.
    void signal(int sig) const
    {
        // The check matters: kill() with pid -1 would signal every process the user may signal.
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    void stop()
    {
        // Makes a second call, such as the destructor's after an explicit stop(), do nothing.
        // Below, SIGCONT comes first because a process frozen by SIGSTOP would not act on SIGTERM,
        // and waitpid() would then hang.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    const TempDir& dir_;
    int port_;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

// libmosquitto keeps the object's address for its callbacks, so it must not move; the mutex member
// already rules out copies and moves.
class Subscriber {
public:
    explicit Subscriber(int port, std::string filter = "#") : filter_(std::move(filter))
    {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        // Subscribing from the connect callback, not once after connecting, renews the
        // subscription after each automatic reconnect. A clean session leaves nothing to resume.
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            ++s->subscriptions_;
            s->cv_.notify_all();
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({msg->topic, std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen)),
                                    msg->retain});
            s->cv_.notify_all();
        });
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
        // Gives up silently after ten seconds; subscriptions() is then still 0.
        waitUntil([&] { return subscriptions_ > 0; });
    }
    ~Subscriber()
    {
        // Disconnecting first keeps the network thread from reconnecting. The thread must be gone
        // before the client is destroyed and before the members its callbacks write to.
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }

    // Waits (up to `seconds`) until `done` holds over the messages so far.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done, int seconds = 10)
    {
        // `done` runs with mutex_ held, so it must not call messages(), on() or count(), which
        // would lock again and deadlock. It gets the whole list at each wake-up and must count
        // from zero each time.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(messages_); });
    }
    std::vector<Received> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Received> on(const std::string& topic)
    {
        std::vector<Received> out;
        for (auto& r : messages())
            if (r.topic == topic)
                out.push_back(r);
        return out;
    }
    size_t count(const std::string& topic) { return on(topic).size(); }
    bool waitCount(const std::string& topic, size_t n, int seconds = 10)
    {
        // Counts here instead of through count(), which takes the lock that waitFor() already
        // holds.
        return waitFor([&](const std::vector<Received>& all) {
            size_t k = 0;
            for (auto& r : all)
                k += r.topic == topic;
            return k >= n;
        }, seconds);
    }
    int subscriptions()
    {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }

private:
    template <typename P>
    void waitUntil(P p)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), p);
    }

    std::string filter_;
    mosquitto* m_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> messages_;
    int subscriptions_ = 0;
};

} // namespace telemetry_test
