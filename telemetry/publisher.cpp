/*
 * Runs one MQTT client on one network thread, which callers feed through a message queue and a
 * retained set guarded by a mutex. publish() and setRetained() store messages there and write to
 * an eventfd; run() wakes, hands them to libmosquitto in drain() and does the socket work in
 * step(). The library's callbacks fire inside its own calls on that thread and update the
 * connection state and the acknowledgement counts. A failed attempt or a lost connection goes
 * through failed(), which books the losses and sets the time of the next attempt. The eventfd has
 * to exist before the thread starts and to outlive it.
 */
#include "telemetry/publisher.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_set>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telemetry {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int firstBackoffMs = 1000;
constexpr int lastBackoffMs = 30000;

void initLibrary()
{
    // The library has to be initialised before the first client is created, and the flag is
    // shared, so several Publisher objects initialise it once between them.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

const char* stateText(LinkState s)
{
    switch (s) {
    case LinkState::Stopped: return "Stopped";
    case LinkState::Connecting: return "Connecting";
    case LinkState::Connected: return "Connected";
    case LinkState::Waiting: return "Not connected, trying again soon";
    }
    return "";
}

} // namespace

std::string statusLine(const PublisherStatus& s)
{
    std::string line = stateText(s.state);
    line += "; " + std::to_string(s.sent) + " messages sent, " + std::to_string(s.dropped) + " dropped";
    if (s.unacknowledged > 0)
        line += ", " + std::to_string(s.unacknowledged) + " waiting for the broker's acknowledgement";
    if (!s.lastError.empty()) {
        // For people: the local time of day.
        const std::time_t t = static_cast<std::time_t>(s.lastErrorAtMs / 1000);
        std::tm local{};
        char at[16] = "";
        if (localtime_r(&t, &local))
            std::strftime(at, sizeof at, "%H:%M:%S", &local);
        line += std::string("; last error at ") + at + ": " + s.lastError;
    }
    return line;
}

namespace {

// For the time shown to people only. Deadlines and backoff use the steady Clock, which a change of
// the system time does not move.
int64_t wallClockMs()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Callers reach into the fields under `mutex` and call wake(); the other methods run on the
// network thread. `mutex` is not recursive, so setState(), setError() and the others that lock it
// must not be called while it is held.
struct Publisher::Impl {
    explicit Impl(PublisherConfig c) : cfg(std::move(c)) {}

    PublisherConfig cfg;

    // Shared with the callers, under `mutex`.
    mutable std::mutex mutex;
    std::deque<Message> queue;
    std::vector<Message> retained;
    std::deque<Message> retainedToSend;
    PublisherStatus st;
    // An eventfd that step() and waitForWake() poll, so that a caller can end the thread's wait
    // early.
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    // stop() writes this before it sets `stopping`, and finish() reads it only after the loop has
    // seen that flag, so the atomic's ordering carries the value across without the mutex.
    int flushMs = 1000;
    std::thread thread;

    // Network thread only.
    mosquitto* m = nullptr;
    // `connecting` runs from the start of an attempt to the broker's acceptance, `connected` from
    // there to the loss of the connection. With both false, run() waits for nextAttempt.
    bool connected = false;
    bool connecting = false;
    Clock::time_point connectDeadline;
    Clock::time_point nextAttempt;
    int backoffMs = firstBackoffMs;
    std::unordered_set<int> unacknowledged;  // message ids of queued messages the broker has not acknowledged
    std::set<std::string> foundRetained;     // our retained topics the broker still holds
    bool retainedKnown = false;              // under `mutex`: setRetained was called
    std::string refusal;   // the broker's answer to this attempt's CONNECT
    std::string logError;  // the library's last error line (TLS details)
    long verifyResult = X509_V_OK;  // OpenSSL's verdict on the broker's certificate in this attempt

    void wake()
    {
        // The eventfd adds up what is written until it is read: three calls before the thread gets
        // to it leave a count of 3, and a single read takes them all. The queues hold the work
        // itself, so wake-ups that run together lose nothing.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void setState(LinkState s)
    {
        std::lock_guard lock(mutex);
        st.state = s;
    }

    void setError(std::string text)
    {
        std::lock_guard lock(mutex);
        st.lastError = std::move(text);
        st.lastErrorAtMs = wallClockMs();
    }

    std::string errorText(int rc) const
    {
        // Copied before anything else, since the calls below may change errno. `connected` matters
        // too: the same library code reads as a lost connection after the broker's acceptance and
        // as a wrong port or a silent host before it.
        const int e = errno;
        if (rc == MOSQ_ERR_TLS)
            return tlsText();
        // A peer that closed the connection leaves errno at 0 ("Success").
        if ((rc == MOSQ_ERR_ERRNO && e == 0) || rc == MOSQ_ERR_CONN_LOST) {
            if (connected)
                return "the broker closed the connection";
            return where() + " closed the connection without answering as an MQTT broker" +
                   (cfg.broker.tls ? std::string() : " (a TLS port? then use mqtts://)");
        }
        if (rc == MOSQ_ERR_PROTOCOL && !connected)
            return where() + " does not answer as an MQTT broker";
        if (rc == MOSQ_ERR_ERRNO && e == ECONNREFUSED)
            return refusedText(where(), e);
        if (rc == MOSQ_ERR_ERRNO)
            return std::strerror(e);
        if (rc == MOSQ_ERR_KEEPALIVE && connected)
            return "the broker stopped answering";
        // A TLS attempt on a port where nothing listens ends here, with only
        // a broken pipe to show; one plain connect tells what it was.
        if (!connected && (rc == MOSQ_ERR_KEEPALIVE || (rc == MOSQ_ERR_ERRNO && e == EPIPE)))
            return refused() ? refusedText(where(), ECONNREFUSED) : where() + " did not answer";
        return mosquitto_strerror(rc);
    }

    // Whether a connect to the broker's address is refused (at most 1 s).
    bool refused() const
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(cfg.broker.host.c_str(), std::to_string(cfg.broker.port).c_str(), &hints, &found) != 0)
            return false;
        bool no = false;
        const int s = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0) {
            const int rc = ::connect(s, found->ai_addr, found->ai_addrlen);
            const int err0 = rc == 0 ? 0 : errno;
            if (err0 == EINPROGRESS) {
                // A non-blocking connect is normally still under way when it returns. The socket
                // turns writable once the outcome is known, and SO_ERROR then holds it. Running
                // into the timeout counts as not refused.
                pollfd p{s, POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    no = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == ECONNREFUSED;
                }
            } else {
                no = err0 == ECONNREFUSED;
            }
            ::close(s);
        }
        ::freeaddrinfo(found);
        return no;
    }

    static std::string refusedText(const std::string& where, int err)
    {
        return err == ECONNREFUSED ? "Nothing listens at " + where + " (connection refused)" : std::strerror(err);
    }

    void failed(const std::string& text)
    {
        // Ends an attempt or an established connection alike. Clearing both flags stops the loops
        // in drain() and finish() and sends run() back to waiting. The old client stays in `m`
        // until newClient() replaces it.
        connected = false;
        connecting = false;
        {
            // Gone with the connection; never acknowledged, so never sent.
            std::lock_guard lock(mutex);
            st.dropped += unacknowledged.size();
            unacknowledged.clear();
            st.unacknowledged = 0;
        }
        // The reason the broker gave in its answer says more than the library's code for the
        // connection that ends after it, so it takes precedence.
        setError(refusal.empty() ? text : refusal);
        keepNewestOnly();
        nextAttempt = Clock::now() + milliseconds(backoffMs);
        // The waits run 1, 2, 4, 8, 16 and then 30 s, as 16000 doubled gives 32000 and is cut to
        // lastBackoffMs. An accepted connection sets the wait back to 1 s.
        backoffMs = std::min(backoffMs * 2, lastBackoffMs);
        setState(LinkState::Waiting);
    }

    // The library is written in C and hands back the pointer given to mosquitto_new(), which is
    // this Impl. Callbacks may lock `mutex`, so the library's loop functions must be called
    // without it.
    static void onConnect(mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->connectAnswer(rc); }
    static void onPublish(mosquitto*, void* self, int mid) { static_cast<Impl*>(self)->acknowledged(mid); }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg)
    {
        // Only what the broker holds: our own messages come back live, not retained.
        if (msg->retain && msg->payloadlen > 0 && msg->topic)
            static_cast<Impl*>(self)->foundRetained.insert(msg->topic);
    }

    void acknowledged(int mid)
    {
        // "online" and "offline" are published without asking for their ids, so they are not in
        // this set and their acknowledgements do not count as messages sent.
        if (unacknowledged.erase(mid) == 0)
            return;
        std::lock_guard lock(mutex);
        ++st.sent;
        st.unacknowledged = unacknowledged.size();
    }
    static void onLog(mosquitto* mosq, void* self, int level, const char* text)
    {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        auto* impl = static_cast<Impl*>(self);
        impl->logError = text;
        // The handshake's own error line only says "certificate verify
        // failed"; the connection still holds why.
        if (const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq))) {
            const long v = SSL_get_verify_result(ssl);
            // Only a bad verdict is stored, so a later error line cannot overwrite it with
            // X509_V_OK. run() resets it before each attempt.
            if (v != X509_V_OK)
                impl->verifyResult = v;
        }
    }

    std::string where() const { return cfg.broker.text(); }

    // What a failed TLS attempt means to the user.
    std::string tlsText() const
    {
        const std::string cert = "TLS: the certificate of " + where();
        // A certificate verdict is more exact than the log text, so the text is searched only when
        // the verdict is X509_V_OK and the switch is left by its break.
        switch (verifyResult) {
        case X509_V_OK:
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return cert + " has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return cert + " is not valid yet";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_UNSPECIFIED:  // the library's own host name check refused it
            return cert + " is not made out to " + cfg.broker.host;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_CERT_UNTRUSTED:
            return cert + " is not signed by " +
                   (cfg.caFile.empty() ? std::string("a CA this system trusts") : "the CA in " + cfg.caFile);
        default:
            return cert + " is refused: " + X509_verify_cert_error_string(verifyResult);
        }
        if (logError.find("certificate verify failed") != std::string::npos)
            return cert + " is not made out to " + cfg.broker.host;
        // OpenSSL's words for a peer whose bytes are no TLS records or that hangs up in the middle
        // of the handshake.
        if (logError.find("wrong version number") != std::string::npos ||
            logError.find("packet length too long") != std::string::npos ||
            logError.find("record layer failure") != std::string::npos ||
            logError.find("unexpected eof") != std::string::npos)
            return "TLS: " + where() + " does not answer with TLS (a plain mqtt:// port?)";
        return logError.empty() ? std::string("TLS failed") : "TLS: " + logError;
    }

    void connectAnswer(int rc)
    {
        // A refusal only notes its reason. `connecting` stays set, and step() calls failed() once
        // the library's loop reports an error or connectDeadline has passed.
        if (rc != 0) {
            refusal = std::string("The broker refused the connection: ") +
                      (cfg.protocolVersion == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
            return;
        }
        connected = true;
        connecting = false;
        backoffMs = firstBackoffMs;
        // Retained, so it takes the place of the "offline" the broker may hold from the Last Will,
        // and a later subscriber sees it too. The 6 is the length of the text without its
        // terminating zero.
        if (!cfg.availabilityTopic.empty())
            mosquitto_publish(m, nullptr, cfg.availabilityTopic.c_str(), 6, "online", 1, true);
        // Cleared before subscribing, so the set holds only what the broker returns on this
        // connection. The answers arrive later through onMessage(), and clearLeftovers() compares
        // them with the current set.
        foundRetained.clear();
        if (!cfg.retainedFilter.empty())
            mosquitto_subscribe(m, nullptr, cfg.retainedFilter.c_str(), 0);
        // The full set replaces whatever was waiting in retainedToSend. Removals queued while
        // offline go with it; with a retainedFilter set, the subscription above finds those topics
        // again.
        std::lock_guard lock(mutex);
        ++st.connects;
        st.state = LinkState::Connected;
        st.lastError.clear();
        // A broker that restarted without persistence lost the retained set.
        retainedToSend.assign(retained.begin(), retained.end());
    }

    // What waited while connected, cut down to the newest per topic.
    void keepNewestOnly()
    {
        std::lock_guard lock(mutex);
        std::deque<Message> kept;
        // Goes from newest to oldest, so the first message met for a topic is the one to keep, and
        // push_front restores the order. A1, B1, A2 becomes B1, A2, with A1 counted as dropped.
        for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
            if (std::any_of(kept.begin(), kept.end(), [&](const Message& k) { return k.topic == it->topic; }))
                ++st.dropped;
            else
                kept.push_front(std::move(*it));
        }
        queue = std::move(kept);
        st.queued = queue.size();
    }

    // Hands waiting messages to the library while its socket keeps up, so
    // nothing piles up in the library's own unbounded queue.
    void drain()
    {
        // Comes first because it may add removals to retainedToSend, which the loop below then
        // sends in the same round.
        clearLeftovers();
        // Three things stop the hand-over: a lost connection, bytes the socket has not yet taken,
        // and the limit on unacknowledged messages. What is left stays in the queue, where
        // queueLimit applies and a newer message can still replace it after a disconnect.
        while (connected && !mosquitto_want_write(m) && unacknowledged.size() < cfg.maxUnacknowledged) {
            Message msg;
            {
                // Held just long enough to take one message, so callers of publish() do not wait
                // while the library sends. Retained messages go ahead of the queue.
                std::lock_guard lock(mutex);
                auto& from = !retainedToSend.empty() ? retainedToSend : queue;
                if (from.empty())
                    break;
                msg = std::move(from.front());
                from.pop_front();
                st.queued = queue.size();
            }
            int mid = 0;
            const int rc = mosquitto_publish(m, &mid, msg.topic.c_str(), static_cast<int>(msg.payload.size()),
                                             msg.payload.data(), 1, msg.retained);
            std::lock_guard lock(mutex);
            if (rc == MOSQ_ERR_SUCCESS) {
                // The acknowledgement is read by a later mosquitto_loop_read() on this same
                // thread, so the id is in the set before acknowledged() looks for it.
                unacknowledged.insert(mid);
                st.unacknowledged = unacknowledged.size();
            } else {
                // Counted and let go rather than put back, so a message the library refuses cannot
                // block those behind it.
                ++st.dropped;
                st.lastError = "Message to " + msg.topic + " not sent: " + errorText(rc);
            }
        }
    }

    // Retained messages of ours that the broker still holds and that the
    // current set no longer has: an empty retained message removes them.
    // Only once the current set is known, so a restart does not clear what
    // its first tick announces again.
    void clearLeftovers()
    {
        if (foundRetained.empty())
            return;
        std::lock_guard lock(mutex);
        // Returns without clearing, so what was found waits for the first drain() after
        // setRetained().
        if (!retainedKnown)
            return;
        for (const auto& topic : foundRetained) {
            // Only the topic counts. A retained message whose payload has changed is no leftover,
            // as the new payload overwrites it on the broker.
            const bool current = std::any_of(retained.begin(), retained.end(), [&](const Message& r) { return r.topic == topic; });
            if (!current)
                retainedToSend.push_back({topic, std::string(), true, 1});
        }
        foundRetained.clear();
    }

    // One wait for the socket or a wake-up, then the library's work.
    void step(int timeoutMs)
    {
        const int sock = mosquitto_socket(m);
        if (sock < 0) {
            failed("Connection lost");
            return;
        }
        // POLLOUT is asked for only while there are bytes to send. An idle socket is nearly always
        // writable, and poll() would otherwise return at once each time and keep the thread
        // spinning.
        pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0},
                         {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            // The read sets the eventfd back to zero; without it the descriptor would stay
            // readable and end every later poll() at once.
            [[maybe_unused]] const ssize_t r = ::read(wakeFd, &n, sizeof n);
        }
        // A connect that failed shows on the socket before any TLS or MQTT
        // word, which would only report a broken pipe.
        if (connecting && !connected && (fds[0].revents & (POLLHUP | POLLERR))) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                (err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == ETIMEDOUT)) {
                failed(refusedText(where(), err));
                return;
            }
        }
        int rc = MOSQ_ERR_SUCCESS;
        // A hang-up or socket error goes through the read as well, so that the library notices it
        // and returns the code for the error text.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(m, 1);
        // Each call runs only if the one before succeeded, so rc keeps the first error.
        // mosquitto_loop_misc() handles the keep-alive and has to be called about once a second,
        // even when nothing arrives.
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m))
            rc = mosquitto_loop_write(m, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(m);
        if (rc != MOSQ_ERR_SUCCESS) {
            // The text is complete before failed() runs, which matters because failed() clears
            // `connected` and errorText() chooses its words by it.
            failed(connected ? "Connection lost: " + errorText(rc) : errorText(rc));
            return;
        }
        if (connecting && !connected && Clock::now() > connectDeadline)
            failed("The broker did not answer within " + std::to_string(cfg.connectTimeoutMs / 1000) + " s");
    }

    void waitForWake(int timeoutMs)
    {
        pollfd fd{wakeFd, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) > 0) {
            uint64_t n;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd, &n, sizeof n);
        }
    }

    bool configure()
    {
        // All of this has to be set before the connect. On false the thread ends with the state
        // Stopped and makes no further attempt, unlike a network failure, which is tried again
        // after the backoff.
        mosquitto_connect_callback_set(m, onConnect);
        mosquitto_publish_callback_set(m, onPublish);
        mosquitto_message_callback_set(m, onMessage);
        mosquitto_log_callback_set(m, onLog);
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, cfg.protocolVersion);
        if (cfg.credentials &&
            mosquitto_username_pw_set(m, cfg.credentials->username.c_str(), cfg.credentials->password.c_str()) != MOSQ_ERR_SUCCESS) {
            setError("The user name or password cannot be used");
            return false;
        }
        if (cfg.broker.tls) {
            int rc;
            if (cfg.caFile.empty()) {
                rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            } else {
                rc = mosquitto_tls_set(m, cfg.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
                if (rc == MOSQ_ERR_INVAL) {
                    setError("Cannot read the CA file " + cfg.caFile);
                    return false;
                }
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                setError("TLS cannot be set up: " + std::string(mosquitto_strerror(rc)));
                return false;
            }
        }
        // The Last Will travels inside CONNECT, so it cannot be added once the connection is up.
        // It is retained, like the "online" it replaces.
        if (!cfg.availabilityTopic.empty())
            mosquitto_will_set(m, cfg.availabilityTopic.c_str(), 7, "offline", 1, true);
        return true;
    }

    bool newClient()
    {
        if (m)
            mosquitto_destroy(m);
        // `true` asks for a clean session, which the library also requires when the id is null.
        // The broker then carries nothing over from an earlier client, in line with failed()
        // giving up on unacknowledged messages.
        m = mosquitto_new(cfg.clientId.empty() ? nullptr : cfg.clientId.c_str(), true, this);
        if (!m) {
            setError("Cannot create the MQTT client: " + std::string(std::strerror(errno)));
            setState(LinkState::Stopped);
            return false;
        }
        if (!configure()) {
            setState(LinkState::Stopped);
            mosquitto_destroy(m);
            m = nullptr;
            return false;
        }
        return true;
    }

    void run()
    {
        // A broker that went away must not end the program through SIGPIPE.
        sigset_t pipe;
        // The mask belongs to this thread alone. With SIGPIPE blocked, a write to a closed socket
        // returns EPIPE, which errorText() can turn into words.
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        if (!newClient())
            return;
        nextAttempt = Clock::now();
        bool attempted = false;
        while (!stopping) {
            if (!connected && !connecting) {
                const auto now = Clock::now();
                if (now < nextAttempt) {
                    // The cast rounds down: with 0.4 ms left the timeout would be 0 and the loop
                    // would spin, hence the + 1. A publish() also ends this wait, but the loop
                    // then checks nextAttempt again, so it does not bring the attempt forward.
                    waitForWake(static_cast<int>(std::chrono::duration_cast<milliseconds>(nextAttempt - now).count()) + 1);
                    continue;
                }
                // A client that once failed keeps state that can fail every later
                // attempt (TLS with the system's CAs never connects again).
                if (attempted && !newClient())
                    return;
                attempted = true;
                setState(LinkState::Connecting);
                // Reasons from the last attempt must not explain this one, so all three are reset
                // before the library can fill them again.
                refusal.clear();
                logError.clear();
                verifyResult = X509_V_OK;
                const int rc = mosquitto_connect_async(m, cfg.broker.host.c_str(), cfg.broker.port, cfg.keepAliveS);
                if (rc != MOSQ_ERR_SUCCESS) {
                    failed(rc == MOSQ_ERR_EAI ? "Cannot find the broker " + cfg.broker.host : errorText(rc));
                    continue;
                }
                connecting = true;
                connectDeadline = now + milliseconds(cfg.connectTimeoutMs);
            }
            drain();
            // While connecting, the short wait lets connectDeadline be noticed within about 0.1 s.
            // Once connected, a second is enough, because socket data and wake() end the wait
            // early.
            step(connecting ? 100 : 1000);
        }
        finish();
        mosquitto_destroy(m);
        m = nullptr;
        setState(LinkState::Stopped);
    }

    // At a clean stop: what is queued, then "offline", then DISCONNECT (which
    // tells the broker not to send the Last Will).
    void finish()
    {
        const auto deadline = Clock::now() + milliseconds(flushMs);
        // Takes the mutex itself, so it must be called without it. Unacknowledged messages count
        // as pending: the flush waits for the broker's answers, not just for the bytes to leave.
        auto pending = [&] {
            std::lock_guard lock(mutex);
            return !queue.empty() || !retainedToSend.empty() || !unacknowledged.empty();
        };
        while (connected && Clock::now() < deadline && (pending() || mosquitto_want_write(m))) {
            drain();
            step(20);
        }
        // Nothing can be sent without a connection. After an unexpected loss it is the broker that
        // publishes "offline", from the Last Will.
        if (!connected)
            return;
        if (!cfg.availabilityTopic.empty())
            mosquitto_publish(m, nullptr, cfg.availabilityTopic.c_str(), 7, "offline", 1, true);
        mosquitto_disconnect(m);
        // Pushes out what the socket has not yet taken of the last two packets. With a flushMs of
        // 1000, this gives up about 1200 ms after finish() began.
        while (mosquitto_want_write(m) && Clock::now() < deadline + milliseconds(200))
            if (mosquitto_loop_write(m, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
};

Publisher::Publisher(PublisherConfig config) : impl_(std::make_unique<Impl>(std::move(config)))
{
    initLibrary();
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Publisher::~Publisher()
{
    // The thread polls wakeFd until it is joined, so the descriptor may be closed only after
    // stop().
    stop();
    if (impl_->wakeFd >= 0)
        ::close(impl_->wakeFd);
}

void Publisher::start()
{
    // A thread that ended on a set-up error is still joinable until stop() joins it, so start()
    // does nothing until then.
    if (impl_->thread.joinable())
        return;
    impl_->stopping = false;
    impl_->thread = std::thread([this] { impl_->run(); });
}

void Publisher::stop(int flushMs)
{
    if (!impl_->thread.joinable())
        return;
    impl_->flushMs = flushMs;
    // The flag is set before the wake-up; the other way round, the thread could wake, see no stop
    // and go back to a wait of up to 30 s.
    impl_->stopping = true;
    impl_->wake();
    impl_->thread.join();
}

void Publisher::publish(std::vector<Message> messages)
{
    {
        std::lock_guard lock(impl_->mutex);
        auto& q = impl_->queue;
        auto& st = impl_->st;
        // Connected, every message goes out in order; otherwise the newest
        // value wins: what a tick says about a topic makes any older word
        // about it that is still waiting worthless.
        const bool coalesce = st.state != LinkState::Connected;
        for (auto& msg : messages) {
            if (coalesce) {
                const auto same = std::find_if(q.begin(), q.end(), [&](const Message& w) { return w.topic == msg.topic; });
                if (same != q.end()) {
                    q.erase(same);
                    ++st.dropped;
                }
            }
            // A replacing message goes to the end and does not inherit the place of the one it
            // replaced, so the queue stays in order of arrival.
            q.push_back(std::move(msg));
            // With a queueLimit of 3 and 4 messages waiting, the oldest goes. Retained messages
            // wait in a deque of their own and do not count here.
            while (q.size() > impl_->cfg.queueLimit) {
                q.pop_front();
                ++st.dropped;
            }
        }
        st.queued = q.size();
    }
    impl_->wake();
}

void Publisher::setRetained(std::vector<Message> messages)
{
    {
        std::lock_guard lock(impl_->mutex);
        // An empty set counts as known too: everything found under the filter is then cleared from
        // the broker.
        impl_->retainedKnown = true;
        for (const auto& old : impl_->retained) {
            const bool kept = std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.topic == old.topic; });
            if (!kept)
                impl_->retainedToSend.push_back({old.topic, std::string(), true, 1});
        }
        for (const auto& msg : messages) {
            // Only new or changed messages go out. From A=1, B=1 to A=1, B=2, C=1, this queues B
            // and C and leaves A alone.
            const auto old = std::find_if(impl_->retained.begin(), impl_->retained.end(),
                                          [&](const Message& r) { return r.topic == msg.topic; });
            if (old == impl_->retained.end() || old->payload != msg.payload)
                impl_->retainedToSend.push_back(msg);
        }
        // Comes last, as both loops compare against the previous set.
        impl_->retained = std::move(messages);
    }
    impl_->wake();
}

PublisherStatus Publisher::status() const
{
    // The copy is made under the lock, so its state, counts and error text belong to the same
    // moment.
    std::lock_guard lock(impl_->mutex);
    return impl_->st;
}

} // namespace telemetry
