#pragma once
// A console that opened a real .qivs script through its own open path (load
// thread, adoption, translation columns), and a one-shot actor on the first
// modal window of a given type.
#include <QApplication>
#include <QTimer>
#include <functional>

#include "tests/app/views/console_window_test_support.h"
#include "tests/support/wait_until.h"

namespace console_test {

// Runs `act` once on the first modal window of type T; modal boxes that
// `act` opens are left to a ModalAnswerer.
template <class T>
struct OnModal {
    QTimer timer;
    std::function<void(T*)> act;
    bool acted = false;
    explicit OnModal(std::function<void(T*)> action) : act(std::move(action)) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (acted) return;
            if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
                acted = true;
                act(window);
            }
        });
        timer.start();
    }
};

class AdoptedConsoleFixture : public ConsoleFixture {
protected:
    // Cues "line 1".."line N"; the first `filled` carry an English text, the
    // next `blank` an English text of white space only.
    static tarvo::models::SubtitleDocument translated_document(int count, int filled = 0, int blank = 0,
                                                               const QStringList& languages = {"cmn-Hans", "en"}) {
        tarvo::models::SubtitleDocument doc = numbered_document(count);
        doc.meta.language = languages;
        for (int i = 0; i < count; ++i) {
            auto& cue = *(*doc.cues)[static_cast<std::size_t>(i)];
            if (i < filled) cue.translation.set(QStringLiteral("en"), QStringLiteral("english %1").arg(i + 1));
            else if (i < filled + blank) cue.translation.set(QStringLiteral("en"), QStringLiteral(" \t "));
        }
        return doc;
    }
    // Opens the script the way the operator's open does and waits for the
    // adoption; the status line is a label of the test's own.
    void adopt(MainConsoleWindow& console, tarvo::models::SubtitleDocument doc,
               const QString& name = QStringLiteral("show.qivs")) {
        script_path = write_script(name, std::move(doc));
        ASSERT_TRUE(console.open_script_from_startup(script_path));
        ASSERT_TRUE(tarvo::testing::wait_until(
            [&] { return !console.script_data->cues()->empty() && console.player != nullptr; }, 10000));
        console.set_widget_attribute("status_label", new QLabel(&console));
    }
};

}  // namespace console_test
