// CSignVerifyPage (197): the sign page, which signs the listed files
// (binary, detached or clear-text signatures) or verifies them in one
// batch.
#pragma once

#include "batch_page.h"

class QCheckBox;
class QComboBox;

class CSignVerifyPage : public CBatchPage {
public:
    explicit CSignVerifyPage(BatchPageParts parts, QWidget* parent = nullptr);

protected:
    BatchStartOptions StartOptions() const override;

private:
    void BuildMenu();

    QComboBox* type_;
    QCheckBox* armor_;
    QCheckBox* zip_;
    QComboBox* delete_option_;
};
