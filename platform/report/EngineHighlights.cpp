// Conditional highlights: a memo whose highlight condition holds for its value prints with the
// highlight's font and fill, or not at all. They change the prepared item, so preview, print and
// PDF draw them alike.
#include "platform/report/EngineCore.h"

#include "platform/core/Guard.h"

bool TfrxEngine::ApplyHighlights(const TfrxMemoView& memo, TfrxPreparedObject& prepared)
{
    auto* text = dynamic_cast<TfrxPreparedText*>(&prepared);
    bool visible = true, fontChanged = false;
    for (const TfrxHighlight& h : memo.Highlights) {
        if (h.Condition.trimmed().isEmpty()) continue;
        bool holds;
        {
            InHighlight = true;
            const auto done = Finally([this] { InHighlight = false; });
            try {
                holds = fsvar::ToBool(S.Evaluate(Expr(h.Condition)));
            } catch (const EfsCancelled&) {
                throw;
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2 in the highlight condition \"%3\"").arg(memo.Name, e.Message(), h.Condition));
            }
        }
        if (!holds) continue;
        if (!h.Visible) visible = false;
        if (h.ApplyFill && h.FillGiven) prepared.Fill = h.Fill;
        if (h.ApplyFont && text && h.FontGiven) {
            if (h.FontGiven & TfrxHighlight::gName) text->FontName = h.Font.Name;
            if (h.FontGiven & TfrxHighlight::gSize) text->FontSize = h.Font.Size;
            if (h.FontGiven & TfrxHighlight::gStyle) text->FontStyle = h.Font.Style;
            if (h.FontGiven & TfrxHighlight::gColor) text->FontColor = h.Font.Color;
            fontChanged = true;
        }
    }
    if (fontChanged) {
        // Another font takes other room: the lines are laid out again before the band stretches.
        const QFont font = frxMakeFont(text->FontName, text->FontSize, text->FontStyle);
        text->LineHeight = frxLineHeight(font) + memo.LineSpacing;
        text->Lines = frxWrapText(font, text->Text, std::max(1.0, prepared.Rect.width() - 2 * memo.GapX), memo.WordWrap);
    }
    return visible;
}
