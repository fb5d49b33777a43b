// The programs' signals: every stop signal asks for the same orderly end,
// a closed pipe does not end the program, and an event loop hears of a
// signal that came before it started.
#include "station/stop_signals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a child process (the handlers and the flag are process-wide)
// and returns its exit status.
template <class Body>
int inChild(Body body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(StopSignals, EachStopSignalAsksForTheEndAndNamesItself)
{
    for (int sig : station::stopSignals) {
        SCOPED_TRACE(station::signalName(sig));
        const int status = inChild([sig] {
            station::installStopSignals();
            if (station::stopRequested())
                return 10;
            raise(sig);
            if (!station::stopRequested() || station::stopFlag() != 1)
                return 11;
            if (station::stopSignal() != sig)
                return 12;
            // A second, different one does not change which came first.
            raise(sig == SIGINT ? SIGTERM : SIGINT);
            return station::stopSignal() == sig ? 0 : 13;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(StopSignals, AReaderThatWentAwayDoesNotEndTheProgram)
{
    const int status = inChild([] {
        station::installStopSignals();
        int fds[2];
        if (pipe(fds) != 0)
            return 20;
        close(fds[0]);
        const char byte = 'x';
        // Without SIGPIPE ignored this write would kill the child.
        const ssize_t n = write(fds[1], &byte, 1);
        if (n != -1 || errno != EPIPE)
            return 21;
        return station::stopRequested() ? 22 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignals, TheNotifierHearsSignalsBeforeAndDuringItsEventLoop)
{
    const int status = inChild([] {
        int argc = 1;
        char name[] = "stop_signals_test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        station::installStopSignals();
        raise(SIGHUP); // before the notifier exists
        std::vector<int> heard;
        station::StopNotifier stop;
        QObject::connect(&stop, &station::StopNotifier::requested, &app, [&](int sig) {
            heard.push_back(sig);
            if (heard.size() == 1)
                raise(SIGTERM); // while the loop runs
            else
                app.quit();
        });
        QTimer::singleShot(10000, &app, [&] { app.exit(30); });
        if (const int rc = app.exec(); rc != 0)
            return rc;
        return heard == std::vector<int>{SIGHUP, SIGTERM} ? 0 : 31;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
