// The prompter of the application: questions from any thread become
// windows on the GUI thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "prompter.h"

class QWidget;

class QtPrompter : public QObject, public Prompter {
public:
    // Built on the GUI thread; parent_window gives the window boxes belong
    // to when they are shown (it may give nullptr). Must outlive every
    // thread that asks.
    explicit QtPrompter(std::function<QWidget*()> parent_window, QObject* parent = nullptr);

    int Message(const std::string& text, const std::string& caption, unsigned flags) override;
    void Cancel() override;

    // Runs question (a modal dialog given the parent window) on the GUI
    // thread and hands back its answer: directly on the GUI thread, from
    // any other thread waiting until it is answered. After Cancel(), or
    // when Cancel() comes while it is open, the answer is `cancelled`;
    // an open dialog is rejected.
    int Ask(std::function<int(QWidget* parent)> question, int cancelled);

private:
    // GUI thread only.
    int AskHere(const std::function<int(QWidget*)>& question, int cancelled);
    void RejectOpenDialogs();
    bool IsCancelled();

    std::function<QWidget*()> parent_window_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool cancelled_ = false;
    // GUI thread only: questions running now, and the dialogs that were
    // already open when the first of them began.
    int open_questions_ = 0;
    std::vector<QPointer<QDialog>> not_ours_;
};
