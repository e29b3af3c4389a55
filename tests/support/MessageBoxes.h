#pragma once
// Message boxes answered without a person: every box is recorded with its flags, and questions
// (Yes/No, Yes/No/Cancel) take the queued answers in order, then Yes.
#include "common/vcl/UtilVcl.h"

#include <QList>
#include <QString>
#include <QStringList>

struct TShownMessage {
    QString Text;
    int Flags = 0;
};

class TAnsweringProvider : public IMsgDlgProvider {
public:
    QList<TShownMessage> Shown;
    QList<int> Answers;  // for questions, in order; Yes when none is left

    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons&, const QPoint&, const QString&) override
    {
        Shown.append({AText, AFlags});
        if ((AFlags & 0xF) == MB_YESNO || (AFlags & 0xF) == MB_YESNOCANCEL)
            return Answers.isEmpty() ? IDYES : Answers.takeFirst();
        return IDOK;
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TShownMessage& m : Shown)
            texts.append(m.Text);
        return texts;
    }
};
