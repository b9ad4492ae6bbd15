// A prompter with answers given in advance, recording every box it was
// asked to show. Safe to use from several threads.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "prompter.h"

struct ShownMessage {
    std::string text, caption;
    unsigned flags = 0;
};

class ScriptedPrompter : public Prompter {
public:
    // The next boxes are answered with these, in order; once they run out
    // every box gets its negative answer.
    void Answer(std::initializer_list<int> answers) {
        std::lock_guard lock(mutex_);
        answers_.insert(answers_.end(), answers);
    }

    int Message(const std::string& text, const std::string& caption, unsigned flags) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({text, caption, flags});
        if (cancelled_ || answers_.empty()) return NegativeAnswer(flags);
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    void Cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }

    std::vector<ShownMessage> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Forgets the boxes shown so far.
    void Clear() {
        std::lock_guard lock(mutex_);
        shown_.clear();
    }
    // The texts shown, in order.
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& m : shown_) texts.push_back(m.text);
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<ShownMessage> shown_;
    bool cancelled_ = false;
};
