#pragma once
// What the main window needs of a report window: its File and Report actions work on the active
// child window when it implements this interface, and the idle rules read its state from it. The
// report window implements it; the main window never needs its class.
#include <QString>

class IReportWindow {
public:
    virtual ~IReportWindow() = default;

    // State read by the idle rules.
    virtual bool Modified() const = 0;
    virtual int DataSetCount() const = 0;
    // A data set is selected and its SQL text is not empty.
    virtual bool CanExecuteQuery() const = 0;
    // A data set is selected in the report's list.
    virtual bool HasSelectedDataSet() const = 0;
    // Whether the designer can be opened (false while no designer is built in).
    virtual bool CanOpenDesigner() const { return true; }
    // The template file the window holds; empty for a new report.
    virtual QString TemplateFile() const { return QString(); }

    // The actions.
    virtual void Open(const QString& AFileName) = 0;
    virtual void Save() = 0;
    virtual void SaveAs() = 0;
    virtual void SendToDatabase() = 0;
    virtual void ExecuteQuery() = 0;
    virtual void AddDataset() = 0;
    virtual void DropDataset() = 0;
    virtual void EditDataset() = 0;
    virtual void OpenDesigner() = 0;
};
