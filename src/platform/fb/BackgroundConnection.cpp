#include "platform/fb/BackgroundConnection.h"

#include "platform/fb/Database.h"
#include "platform/fb/FbClient.h"

#include <mutex>
#include <thread>

namespace kw::fb {

struct BackgroundConnection::State
{
    mutable std::mutex mutex;
    bool ended = false;
    bool givenUp = false;
    std::exception_ptr error;
    // The work's connection, once its thread has made the object.
    std::shared_ptr<ConnectionCanceller> canceller;
};

BackgroundConnection::BackgroundConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

BackgroundConnection::~BackgroundConnection()
{
    if (!ended())
        giveUp();
}

std::shared_ptr<BackgroundConnection> BackgroundConnection::start(const Database &settings, Work work,
                                                                  Prepare prepare, Open open)
{
    auto state = std::make_shared<State>();
    // Counted from before it starts, so that nobody misses it.
    auto counted = std::make_shared<detail::ConnectionThread>();
    std::thread([state, counted, settings = settings.settings(), work = std::move(work),
                 prepare = std::move(prepare), open = std::move(open)]() mutable {
        std::exception_ptr error;
        {
            // The connection is this thread's from its making to its end.
            Database db;
            db.applySettings(settings);
            // Nobody restores this connection: the thread has no event loop, and the work ends with it.
            db.setRestoreWait(-1);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->canceller = db.canceller();
                if (state->givenUp)
                    db.canceller()->cancel();
            }
            try {
                if (prepare)
                    prepare();
                for (; work;) {
                    try {
                        if (open)
                            open(db);
                        else
                            db.open();
                        break;
                    } catch (const FbError &e) {
                        // A server that did not answer is asked again until it does or the work is given up.
                        if (!e.isNoAnswer() || db.canceller()->cancelled())
                            throw;
                    }
                }
                if (work)
                    work(db);
                db.close();
            } catch (...) {
                error = std::current_exception();
            }
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->error = error;
            state->ended = true;
            state->canceller.reset();
        }
        counted.reset();
    }).detach();
    return std::shared_ptr<BackgroundConnection>(new BackgroundConnection(state));
}

bool BackgroundConnection::ended() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ended;
}

std::exception_ptr BackgroundConnection::error() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

void BackgroundConnection::giveUp()
{
    std::shared_ptr<ConnectionCanceller> canceller;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->givenUp = true;
        canceller = state_->canceller;
    }
    if (canceller)
        canceller->cancel();
}

bool BackgroundConnection::givenUp() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->givenUp;
}

}  // namespace kw::fb
