/*
 * Lets the user choose, add, rename and remove modules of the definition file, and saves them.
 * Each module has an entry in the combo box and an editor in m_pageEditors at the same index;
 * every change must touch both. Loading fills them from the file and keeps its form and any read
 * failure, which on_save_clicked() later uses to decide whether it may overwrite. Saving collects
 * the records from the editors and the names from the combo box, then hands them to ParXmlFile.
 */
#include "setpar.h"
#include "ui_setpar.h"

#include "parinformation.h"

#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

namespace {

// Stamped on each save in place of the version that was read.
constexpr int kSavedVersion = 0x1001;
const QString kWarningTitle = QStringLiteral("错误警告");
const QString kNoteTitle = QStringLiteral("提示");

}  // namespace

setPar::setPar(QWidget* parent) : QWidget(parent), ui(new Ui::setPar)
{
    ui->setupUi(this);
    ui->moduleFunction->setEditable(true);
    // Pressing Enter replaces the current entry instead of adding one, which would have no editor.
    ui->moduleFunction->setInsertPolicy(QComboBox::InsertAtCurrent);
    connect(ui->moduleFunction, &QComboBox::currentTextChanged, this, &setPar::moduleFunctionTextChanged);
    loadParameterFile();
    m_saved = false;
}

setPar::~setPar()
{
    delete ui;
}

// Reading clears the flag, so each save is reported to one caller once.
bool setPar::takeSavedFlag()
{
    const bool saved = m_saved;
    m_saved = false;
    return saved;
}

// Editors share the same grid cells and start hidden, so at most one should be shown. The caller
// must add the combo box entry in the same step.
void setPar::addPageEditor(const FunctionRecord& record)
{
    auto* editor = new parInformation(record, this);
    m_pageEditors.append(editor);
    ui->gridLayout->addWidget(editor, 1, 0, 20, 4);
    editor->hide();
}

void setPar::loadParameterFile()
{
    ParXmlFile file;
    if (!file.read(ParXmlFile::defaultPath())) {
        // A file that is not there holds nothing a save could lose.
        if (QFileInfo::exists(ParXmlFile::defaultPath()))
            m_readFailure = file.errorString();
        return;
    }
    m_version = file.header().version;
    m_moduleCount = file.header().moduleCount;
    m_functions = file.functions();
    m_form = file.form();
    // Size may be smaller than the list: 2 with three functions shows two modules, and the third
    // goes into the lost list below, so that saving asks first.
    const int modules = std::min(m_moduleCount, int(m_functions.size()));
    for (int k = 0; k < modules; ++k) {
        ui->moduleFunction->addItem(m_functions.at(k).name);
        addPageEditor(m_functions.at(k));
    }
    // Not shown, so not saved.
    QStringList beyond;
    for (int k = modules; k < m_functions.size(); ++k)
        beyond << m_functions.at(k).name;
    if (!beyond.isEmpty())
        m_form.lost << QStringLiteral("模块数（Size）之外的模块 ") + beyond.join(QStringLiteral("、"));
    if (!m_pageEditors.isEmpty())
        m_pageEditors.first()->show();
}

// Also called directly after setCurrentIndex(), because Qt emits activated only when the user
// chooses. An index outside the list leaves all editors hidden.
void setPar::on_moduleFunction_activated(int index)
{
    for (parInformation* editor : qAsConst(m_pageEditors))
        editor->hide();
    if (index >= 0 && index < m_pageEditors.size())
        m_pageEditors.at(index)->show();
}

void setPar::on_addModule_clicked()
{
    // The count before adding is both the index of the new entry and the number in its name: with
    // 3 modules the new one is "新增模块_3" at index 3.
    const int n = ui->moduleFunction->count();
    SubFunctionRecord page;
    page.name = QStringLiteral("table1");
    page.displaySize = 4;
    page.columnNames = QStringList{"Name", "Value", "Type", "Access"};
    page.addresses = QStringList{"usr0"};
    // One empty text in each list, to match the single address.
    page.names = page.values = page.types = page.access = QStringList{QString()};
    FunctionRecord record;
    record.name = QStringLiteral("新增模块_") + QString::number(n);
    record.subFunctions = {page};

    ui->moduleFunction->addItem(record.name);
    addPageEditor(record);
    ui->moduleFunction->setCurrentIndex(n);
    on_moduleFunction_activated(n);
}

// Typing in the box renames the current module at once, since the entry's text is what a save
// takes as its name. The index is -1 when the box is empty.
void setPar::moduleFunctionTextChanged(const QString& text)
{
    const int current = ui->moduleFunction->currentIndex();
    if (current >= 0)
        ui->moduleFunction->setItemText(current, text);
}

void setPar::on_removeModule_clicked()
{
    QMessageBox box(QMessageBox::Question, tr("删除模块"), tr("确认删除该模块?"), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(tr("确定"), QMessageBox::AcceptRole);
    box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    // With buttons of its own the box is judged by the button clicked; closing it any other way
    // counts as no.
    if (box.clickedButton() != yes)
        return;
    if (ui->moduleFunction->count() == 0)
        return;
    const int i = ui->moduleFunction->currentIndex();
    if (i < 0 || i >= m_pageEditors.size())
        return;
    // Editor and entry go together, so the indexes of the modules behind them still match.
    // Deleting the widget also takes it out of the layout.
    delete m_pageEditors.takeAt(i);
    ui->moduleFunction->removeItem(i);
    ui->moduleFunction->setCurrentIndex(0);
    // Shows the first remaining editor, or none when the last module was removed.
    on_moduleFunction_activated(0);
}

void setPar::on_save_clicked()
{
    m_functions.clear();
    m_version = kSavedVersion;
    m_moduleCount = m_pageEditors.size();
    QStringList names;
    for (int i = 0; i < m_pageEditors.size(); ++i) {
        FunctionRecord record = m_pageEditors.at(i)->functionRecord();
        // Renames are made in the combo box, and the editor still has the name it was built with.
        record.name = ui->moduleFunction->itemText(i);
        m_functions.append(record);
        names.append(record.name);
    }
    // Reports the first later match of each module, by index from 0, before giving up: three equal
    // names bring two boxes, for 0 and 1 and for 1 and 2.
    bool clash = false;
    for (int i = 0; i < names.size(); ++i) {
        for (int j = i + 1; j < names.size(); ++j) {
            if (names.at(j) == names.at(i)) {
                QMessageBox::information(nullptr, kWarningTitle,
                                         QStringLiteral("模块") + QString::number(i) + QStringLiteral("和模块") +
                                             QString::number(j) + QStringLiteral("设置重名"),
                                         QMessageBox::Ok);
                clash = true;
                break;
            }
        }
    }
    if (clash)
        return;
    ParXmlFile file;
    const QString path = ParXmlFile::defaultPath();
    // The modules shown did not come from the unreadable file, so writing them would wipe out its
    // content.
    if (!m_readFailure.isEmpty() && QFileInfo::exists(path)) {
        QMessageBox::information(nullptr, kWarningTitle,
                                 QStringLiteral("\t保存失败\n\r") + path
                                     + QStringLiteral("：%1，保存会丢失其中的内容").arg(m_readFailure),
                                 QMessageBox::Ok);
        return;
    }
    // Asked after the checks that refuse outright, and just before the write, so that a yes leads
    // straight to it.
    if (!m_form.lost.isEmpty() && !lossAccepted(path))
        return;
    const bool written = file.write(path, m_functions, m_version, m_moduleCount, m_form);
    qDebug() << "writeXmlFileState==" << (written ? "true" : "false");
    if (!written) {
        QMessageBox::information(nullptr, kWarningTitle,
                                 QStringLiteral("\t保存失败\n\r") + path + QStringLiteral(": ") + file.errorString(),
                                 QMessageBox::Ok);
        return;
    }
    // The next save matches its lines against the text just written and does not ask again about
    // content already dropped.
    m_form = file.form();
    m_saved = true;
    // Saved, with something the user should still know (a copy of the old
    // content left behind, a folder not synced).
    if (!file.errorString().isEmpty())
        QMessageBox::information(nullptr, kNoteTitle,
                                 QStringLiteral("\t已保存\n\r") + path + QStringLiteral(": ") + file.errorString(),
                                 QMessageBox::Ok);
}

bool setPar::lossAccepted(const QString& path) const
{
    // Names the first three losses and counts the total: five losses give three names followed by
    // "等共5处".
    constexpr int kNamed = 3;
    QString what = m_form.lost.mid(0, kNamed).join(QStringLiteral("、"));
    if (m_form.lost.size() > kNamed)
        what += QStringLiteral("等共%1处").arg(m_form.lost.size());
    QMessageBox box(QMessageBox::Question, kNoteTitle,
                    QStringLiteral("\t保存会丢失文件中的内容\n\r") + path + QStringLiteral("：") + what
                        + QStringLiteral("。\n仍要保存吗？"),
                    QMessageBox::Save | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(tr("保存"));
    box.button(QMessageBox::Cancel)->setText(tr("取消"));
    // Pressing Enter without reading must not drop content, so cancelling is the default; closing
    // the box also counts as cancelling.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}
