#pragma once
// A throw-away PostgreSQL server for one test: initdb into a temporary
// folder, listening only on a unix socket there. The server refuses to run
// as root, so as root it runs as the user nobody (setpriv), with a parent
// death signal, so a test that dies takes its server along. Given a
// password, the server asks every session for it (scram-sha-256), as a
// workshop's shared server would.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef KVST_PG_BIN
#define KVST_PG_BIN "/usr/lib/postgresql/15/bin"
#endif

namespace recordstest {

class PgServer {
public:
    explicit PgServer(const std::string& password = {})
    {
        namespace fs = std::filesystem;
        for (const char* tool : {"initdb", "postgres"})
            if (!fs::exists(fs::path(KVST_PG_BIN) / tool))
                throw std::runtime_error(std::string("PostgreSQL server program ") + KVST_PG_BIN + "/" + tool +
                                         " is missing; install postgresql-15 (tools/install-deps.sh)");
        char tmpl[] = "/tmp/kvst-pg-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        data_ = dir_ + "/data";
        fs::create_directory(data_);
        if (::geteuid() == 0) {
            // nobody must reach its folder (mkdtemp made it 0700 for root).
            fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
            if (::chown(dir_.c_str(), 65534, 65534) != 0 || ::chown(data_.c_str(), 65534, 65534) != 0)
                throw std::runtime_error("cannot hand the server folder to nobody");
        }
        std::vector<std::string> init = {std::string(KVST_PG_BIN) + "/initdb", "-D", data_, "-U", "kvst", "-E", "UTF8",
                                         "--locale=C", "--no-sync", "--no-instructions"};
        if (password.empty()) {
            init.insert(init.end(), {"-A", "trust"});
        } else {
            // Read by initdb only, from the server's own folder.
            const std::string pwfile = dir_ + "/pwfile";
            std::ofstream(pwfile) << password << "\n";
            if (::geteuid() == 0 && ::chown(pwfile.c_str(), 65534, 65534) != 0)
                throw std::runtime_error("cannot hand the password file to nobody");
            init.insert(init.end(), {"-A", "scram-sha-256", "--pwfile=" + pwfile});
        }
        run(init);
        if (!password.empty())
            std::filesystem::remove(dir_ + "/pwfile");
        start();
    }
    ~PgServer()
    {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    std::string url() const { return "postgresql:///postgres?host=" + dir_ + "&user=kvst"; }

    void start()
    {
        if (pid_ > 0)
            return;
        pid_ = spawn({std::string(KVST_PG_BIN) + "/postgres", "-D", data_, "-k", dir_, "-c", "listen_addresses=",
                      "-F", "-c", "max_connections=40"});
        const std::string conninfo = "host=" + dir_ + " user=kvst dbname=postgres";
        for (int i = 0; i < 300; ++i) {
            if (PQping(conninfo.c_str()) == PQPING_OK)
                return;
            int st;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the PostgreSQL server ended at start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the PostgreSQL server did not answer within 15 s");
    }

    // Fast shutdown: open sessions are cut, as when a server goes away.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGINT);
        int st;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    std::vector<std::string> asServerUser(std::vector<std::string> args) const
    {
        if (::geteuid() != 0)
            return args;
        std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         "--pdeathsig", "INT"};
        full.insert(full.end(), args.begin(), args.end());
        return full;
    }

    pid_t spawn(const std::vector<std::string>& args0) const
    {
        const auto args = asServerUser(args0);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Without setpriv (not root) the server takes this along directly.
            ::prctl(PR_SET_PDEATHSIG, SIGINT);
            if (::chdir(dir_.c_str()) != 0)
                ::_exit(126);
            // The server's log goes to the test's output only on trouble.
            const std::string log = dir_ + "/server.log";
            if (FILE* f = std::fopen(log.c_str(), "a")) {
                ::dup2(fileno(f), 1);
                ::dup2(fileno(f), 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    void run(const std::vector<std::string>& args) const
    {
        const pid_t pid = spawn(args);
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            throw std::runtime_error(args[0] + " failed; see " + dir_ + "/server.log");
    }

    std::string dir_, data_;
    pid_t pid_ = -1;
};

} // namespace recordstest
