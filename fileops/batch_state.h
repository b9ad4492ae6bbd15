// Whether a file batch runs. One object, owned by the application and
// shared by both batch pages: a batch from either page blocks both until
// the runner's end of batch arrived. GUI thread only.
#pragma once

#include <functional>
#include <vector>

class CBatchState {
public:
    bool Running() const;
    // BATCH_FILE_PAGE or BATCH_SIGN_PAGE of the running batch, BATCH_NONE.
    int Mode() const;
    // False when one runs already; the listeners are told (true).
    bool Begin(int mode);
    // The end arrived; the listeners are told (false).
    void End();
    // Each page registers one to grey its buttons and menu entries.
    void AddListener(std::function<void(bool running)> listener);

private:
    void Tell(bool running);

    int mode_ = 0;
    std::vector<std::function<void(bool)>> listeners_;
};
