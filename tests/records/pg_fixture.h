/*
 * Gives each test a new database on one PostgreSQL server shared by its suite. SetUpTestSuite()
 * creates the server or keeps the error text, with which SetUp() then fails the test. SetUp() also
 * makes the database and leaves its address in url_, which scalar() queries over a connection of
 * its own.
 */
#pragma once
// A test's own database on the PostgreSQL server the suite starts.
#include "records/pg_db.h"
#include "pg_server.h"

#include <gtest/gtest.h>
#include <string>

using records::PgDb;
using records::Stmt;

namespace {

class PgStore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            server_ = new recordstest::PgServer();
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_) << startError_;
        server_->start();  // a test before may have stopped it
        // A database of its own per test.
        url_ = newDatabase();
    }

    static std::string urlOf(const std::string& name)
    {
        std::string url = server_->url();
        // The 10 is the length of "/postgres?", so only the database name changes and the
        // parameters after it stay.
        url.replace(url.find("/postgres?"), 10, "/" + name + "?");
        return url;
    }
    static std::string newDatabase()
    {
        // The counter outlives the single test, so no name is used twice.
        static int n = 0;
        const std::string name = "t" + std::to_string(++n);
        PgDb admin(server_->url());
        admin.exec("CREATE DATABASE " + name);
        return urlOf(name);
    }

    int64_t scalar(const std::string& sql) { return scalarOn(url_, sql); }
    static int64_t scalarOn(const std::string& url, const std::string& sql)
    {
        PgDb db(url);
        Stmt& st = db.prepare(sql);
        EXPECT_TRUE(st.step()) << sql;
        return st.colInt(0);
    }

    static inline recordstest::PgServer* server_ = nullptr;
    static inline std::string startError_;
    std::string url_;
};


} // namespace
