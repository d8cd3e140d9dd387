#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace kw::fb {

class Database;

// Work on a database through a connection of its own, done on a thread of its
// own, so that the thread that asks for it (a window's) never waits for the
// server: the connection is made with the settings of an unconnected Database
// (an attach the server leaves unanswered for the connect time-out is made again
// until it answers or the work is given up), the work runs on it, and the
// connection is closed. The caller looks at ended() (from its own loop or
// timer) and then at error().
//
// giveUp() lets the caller stop waiting at any moment: the work's connection is
// cancelled (ConnectionCanceller), so whatever the thread waits for fails at
// once, and the thread ends by itself; what it did is dropped. An attach
// under way that the client cannot cancel ends with its connect time-out.
class BackgroundConnection
{
public:
    using Work = std::function<void(Database &db)>;
    // Runs on the work's thread before the connection is made (a check of the
    // server's port, say); what it raises ends the work.
    using Prepare = std::function<void()>;
    // Makes the connection instead of a plain db.open(): a step that looks at the
    // database before it opens it, or opens it only when there is something to
    // open. It is made again while the server leaves the attach unanswered.
    using Open = std::function<void(Database &db)>;

    // Starts the work on a new thread with the settings of `settings`
    // (Database::settings()). Without work only `prepare` runs, and no
    // connection is made.
    static std::shared_ptr<BackgroundConnection> start(const Database &settings, Work work, Prepare prepare = {},
                                                       Open open = {});
    // Gives the work up unless it has ended.
    ~BackgroundConnection();
    BackgroundConnection(const BackgroundConnection &) = delete;
    BackgroundConnection &operator=(const BackgroundConnection &) = delete;

    // The thread is done: the work and the connection's close are over.
    bool ended() const;
    // What the connection or the work raised; null while running and after a success.
    std::exception_ptr error() const;
    // Stops waiting for the work (any thread, any number of times).
    void giveUp();
    bool givenUp() const;

private:
    struct State;
    explicit BackgroundConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kw::fb
