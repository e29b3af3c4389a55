#pragma once
// Answers the next modal dialog of a class as a user would, while the code under test waits in
// its exec(): the dialog is found among the open windows, handed to the answer, and the answer
// accepts or rejects it.
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Polls every few milliseconds for a visible dialog of class T (up to timeoutMs) and calls answer
// with it once. The returned flag tells whether a dialog was found.
template <class T>
std::shared_ptr<bool> AnswerNextDialog(std::function<void(T*)> answer, int timeoutMs = 10000)
{
    auto found = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, found, waited, timeoutMs] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            T* dialog = qobject_cast<T*>(w);
            if (dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                *found = true;
                answer(dialog);
                return;
            }
        }
        *waited += 10;
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return found;
}

// Chooses the file in a file dialog and accepts it. The dialog fills its file list in the
// background and, while it does, may take its folder for the choice and stay open: the choice is
// made again until the dialog closes.
inline void AcceptFileDialog(QFileDialog* dialog, const QString& file, int attempts = 500)
{
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible() && attempts > 0)
        QTimer::singleShot(20, dialog, [dialog, file, attempts] { AcceptFileDialog(dialog, file, attempts - 1); });
}
