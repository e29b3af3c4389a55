#pragma once
// Answers the next modal dialog of a class as a user would, while the code under test waits in
// its exec(): the dialog is found among the open windows, handed to the answer, and the answer
// accepts or rejects it.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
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

// Chooses a file in an open file dialog and accepts it, as a user typing the name would.
// QFileDialog::selectFile leaves the name box alone while that box has the focus, which depends
// on the windows shown before, so the name is put into the box as well.
inline void ChooseFileAndAccept(QFileDialog* dialog, const QString& path)
{
    dialog->selectFile(path);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(QFileInfo(path).fileName());
    static_cast<QDialog*>(dialog)->accept();
}
