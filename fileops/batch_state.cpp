/*
 * Keeps the mode of the single running batch, refuses a second Begin while one runs, and calls
 * every registered listener on each real change; an End with no batch running tells no one.
 */
#include "batch_state.h"

#include <utility>

#include "batch_queue.h"

bool CBatchState::Running() const { return mode_ != BATCH_NONE; }

int CBatchState::Mode() const { return mode_; }

bool CBatchState::Begin(int mode) {
    if (Running()) return false;
    mode_ = mode;
    Tell(true);
    return true;
}

void CBatchState::End() {
    if (!Running()) return;
    mode_ = BATCH_NONE;
    Tell(false);
}

void CBatchState::AddListener(std::function<void(bool running)> listener) {
    listeners_.push_back(std::move(listener));
}

void CBatchState::Tell(bool running) {
    for (const auto& listener : listeners_) listener(running);
}
