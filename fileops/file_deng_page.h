// CFileDEngPage (204): the file page, which encrypts and decrypts the
// listed files in one batch: with a password, to public keys, or signed
// and encrypted.
#pragma once

#include "batch_page.h"

class QCheckBox;
class QComboBox;

class CFileDEngPage : public CBatchPage {
public:
    explicit CFileDEngPage(BatchPageParts parts, QWidget* parent = nullptr);

protected:
    BatchStartOptions StartOptions() const override;

private:
    void BuildMenu();

    QComboBox* kind_;
    QCheckBox* armor_;
    QCheckBox* delete_source_;
};
