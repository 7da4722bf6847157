#pragma once

// Answers the modal windows a launcher test brings up (message boxes, dialogs), polling the
// active modal widget every 20 ms as the event loop runs.

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

// Hands every modal window of type T that comes up to `answer` while it lives.
template <class T>
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(T*)> answer) {
        QObject::connect(&m_timer, &QTimer::timeout, [answer = std::move(answer)] {
            if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
                answer(modal);
            }
        });
        m_timer.start(20);
    }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

private:
    QTimer m_timer;
};

// Runs `answer` on the next modal window (of type T) once it is up.
template <class T>
void answerModal(const std::function<void(T*)>& answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}
