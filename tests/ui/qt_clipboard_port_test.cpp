// The clipboard port on QClipboard: called on the GUI thread, from a worker
// while the GUI thread keeps its events flowing, and freed by a cancel.
#include "qt_clipboard_port.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <atomic>
#include <thread>

#include "modal_driver.h"

using testsupport::PumpUntil;

TEST(QtClipboardPort, GuiThreadCallsRunAtOnce) {
    QtClipboardPort port;
    QApplication::clipboard()->clear();
    std::string text = "unchanged";
    EXPECT_EQ(port.read_text(text), GPGME_Clip_Get);
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(port.write_text("-----BEGIN PGP MESSAGE-----\r\n密文\r\n"), GPGME_No_Error);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("-----BEGIN PGP MESSAGE-----\r\n密文\r\n"));
    ASSERT_EQ(port.read_text(text), GPGME_No_Error);
    EXPECT_EQ(text, "-----BEGIN PGP MESSAGE-----\r\n密文\r\n");
}

TEST(QtClipboardPort, AWorkersCallsAreCarriedOutOnTheGuiThread) {
    QtClipboardPort port;
    QApplication::clipboard()->setText("from the desk");
    std::atomic<bool> finished{false};
    engine_error read = GPGME_General_Error, written = GPGME_General_Error;
    std::string seen;
    std::thread worker([&] {
        read = port.read_text(seen);
        written = port.write_text("from a worker");
        finished = true;
    });
    PumpUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(read, GPGME_No_Error);
    EXPECT_EQ(seen, "from the desk");
    EXPECT_EQ(written, GPGME_No_Error);
    EXPECT_EQ(QApplication::clipboard()->text(), "from a worker");
}

TEST(QtClipboardPort, CancelFreesAWorkerTheGuiThreadDoesNotServe) {
    QtClipboardPort port;
    QApplication::clipboard()->setText("kept");
    std::atomic<bool> asking{false};
    engine_error written = GPGME_No_Error;
    std::thread worker([&] {
        asking = true;
        written = port.write_text("too late");
    });
    while (!asking) std::this_thread::yield();
    // The GUI thread waits for the worker without serving events: only the
    // cancel lets it end.
    port.Cancel();
    worker.join();
    EXPECT_EQ(written, GPGME_Clip_Open);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");  // the abandoned call did nothing
    std::string text;
    std::thread later([&] { written = port.read_text(text); });
    later.join();
    EXPECT_EQ(written, GPGME_Clip_Open);
    EXPECT_EQ(port.read_text(text), GPGME_No_Error);  // the GUI thread itself still may
    EXPECT_EQ(text, "kept");
}
