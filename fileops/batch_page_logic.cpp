#include "batch_page_logic.h"

BatchPageLogic::BatchPageLogic(int mode, BatchPageParts parts, FileRows& rows)
    : mode_(mode), parts_(parts), rows_(rows),
      job_(parts.ui, parts.prompter, parts.runner, parts.queue.passphraseCache(), parts.names) {}
BatchPageLogic::~BatchPageLogic() = default;
