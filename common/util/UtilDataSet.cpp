// Filling a data set's record from a JSON object.
#include "common/util/Util.h"

#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"

namespace {

// Two hexadecimal digits per byte, either case; reading stops at the first pair that is none.
QByteArray HexToBytes(const QString& text)
{
    // Maps one hexadecimal character to 0–15, or to -1 for any other character, which ends the
    // reading.
    auto nibble = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return 10 + (u - u'a');
        if (u >= u'A' && u <= u'F')
            return 10 + (u - u'A');
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    // The i + 1 bound drops a lone trailing character: "0aF" gives the single byte 0x0A. "0G12"
    // gives no bytes, because its first pair already stops the loop.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = nibble(text.at(i));
        const int low = nibble(text.at(i + 1));
        if (high < 0 || low < 0)
            break;
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

template <typename Json>
void Fill(const Json& obj, TClientDataSet* dataSet)
{
    // A null data set, or a JSON value that is not an object, leaves the record untouched.
    if (!dataSet || !obj.is_object())
        return;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField* field = dataSet->Fields(i);
        // Field names are looked up exactly as they stand, so a key that differs only in case is
        // not found. A field with no matching key keeps its current value.
        const auto it = obj.find(field->FieldName().toStdString());
        if (it == obj.end())
            continue;
        const QString text = TUtil::GetJSONStr(&*it);
        // Both a JSON null and the string "null" clear the field rather than storing text.
        if (it->is_null() || text == u"null") {
            field->Clear();
            continue;
        }
        switch (field->DataType()) {
        case ftSmallint:
        case ftInteger: {
            int v;
            // Text that is not an integer, such as "1.5" or "", stores 0 rather than raising.
            field->SetAsInteger(TryStrToInt(text, v) ? v : 0);
            break;
        }
        case ftLargeint: {
            qint64 v;
            field->SetAsLargeInt(TryStrToInt64(text, v) ? v : 0);
            break;
        }
        case ftFloat:
        case ftCurrency:
        case ftExtended:
            field->SetAsExtended(TUtil::JsonToDecimal(text));
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
            field->SetAsDateTime(TUtil::JSONToDateTime(text));
            break;
        case ftBytes:
        case ftVarBytes:
        case ftBlob:
        case ftGraphic:
            // Binary fields expect hexadecimal text. Reading stops at the first pair that is not
            // hexadecimal.
            field->SetAsBytes(HexToBytes(text));
            break;
        default:
            field->SetAsString(text);
        }
    }
}

}  // namespace

void TUtil::JSONToDataSet(const nlohmann::json& AObj, TClientDataSet* ADataSet)
{
    Fill(AObj, ADataSet);
}

void TUtil::JSONToDataSet(const nlohmann::ordered_json& AObj, TClientDataSet* ADataSet)
{
    Fill(AObj, ADataSet);
}
