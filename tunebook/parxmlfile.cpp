#include "parxmlfile.h"

#include "filereplace.h"
#include "programdir.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>

#include <algorithm>

namespace {

const QString kRoot = QStringLiteral("TunebookInf");

}  // namespace

QStringList* SubFunctionRecord::rowList(const QString& column)
{
    return const_cast<QStringList*>(static_cast<const SubFunctionRecord*>(this)->rowList(column));
}

const QStringList* SubFunctionRecord::rowList(const QString& column) const
{
    if (column == QLatin1String("Name"))
        return &names;
    if (column == QLatin1String("Value"))
        return &values;
    if (column == QLatin1String("Type"))
        return &types;
    if (column == QLatin1String("Access"))
        return &access;
    return nullptr;
}

QString SubFunctionRecord::entry(const QStringList& list, int row)
{
    return row >= 0 && row < list.size() ? list.at(row) : QString();
}

QString ParXmlFile::hexText(int value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

int ParXmlFile::hexNumber(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const int value = int(digits.toUInt(&ok, 16));
    return ok ? value : 0;
}

QString ParXmlFile::defaultPath()
{
    return cnc::programDir() + QStringLiteral("/Tunebook.xml");
}

bool ParXmlFile::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Error: Cannot read file " << "Path==" << path;
        m_error = QStringLiteral("无法读取（%1）").arg(file.errorString());
        return false;
    }
    const bool ok = read(&file);
    if (!ok)
        qDebug() << "Error: Failed to parse file " << path << m_error;
    return ok;
}

bool ParXmlFile::read(QIODevice* device)
{
    // Read whole first: the reader is then handed its text piece by piece,
    // and may be asked where a text without elements stopped.
    const QByteArray text = device->readAll();
    auto* file = qobject_cast<QFileDevice*>(device);
    // A read that failed is why the text ended early, not the text.
    if (file && file->error() != QFileDevice::NoError) {
        m_error = QStringLiteral("无法读取（%1）").arg(file->errorString());
        return false;
    }
    m_reader.clear();
    m_reader.addData(text);
    bool anyElement = false;
    if (m_reader.readNextStartElement()) {
        anyElement = true;
        if (m_reader.name() == kRoot)
            readRoot();
        else
            m_reader.raiseError(QStringLiteral("not a definition file"));
    }
    bool ok = false;
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        const QString cut =
            QStringLiteral("文件不完整，在第%1行第%2列中断").arg(m_reader.lineNumber()).arg(m_reader.columnNumber());
        // Blank, or a declaration or comments alone, holds no definition;
        // a text cut inside its first tag does. Only the first ends between
        // two parts, where an element may still begin.
        if (!anyElement) {
            m_reader.addData(QStringLiteral("<end/>"));
            ok = m_reader.readNextStartElement();
        }
        m_error = ok ? QString() : cut;
    } else if (m_reader.error() == QXmlStreamReader::CustomError) {
        m_error = QStringLiteral("不是参数定义文件（根元素应为 %1）").arg(kRoot);
    } else if (m_reader.hasError()) {
        m_error = QStringLiteral("文件格式错误，在第%1行第%2列").arg(m_reader.lineNumber()).arg(m_reader.columnNumber());
    } else {
        m_error.clear();
        ok = true;
    }
    m_reader.clear();
    return ok;
}

void ParXmlFile::readRoot()
{
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() == QLatin1String("version")) {
            m_header.version = hexNumber(elementText());
        } else if (m_reader.name() == QLatin1String("Module")) {
            m_header.moduleCount = hexNumber(m_reader.attributes().value(QLatin1String("Size")).toString());
            readModule();
        } else {
            m_reader.skipCurrentElement();
        }
    }
}

void ParXmlFile::readModule()
{
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() == QLatin1String("Function"))
            m_functions.append(readFunction());
        else
            m_reader.skipCurrentElement();
    }
}

FunctionRecord ParXmlFile::readFunction()
{
    FunctionRecord function;
    function.id = hexNumber(m_reader.attributes().value(QLatin1String("Id")).toString());
    function.name = m_reader.attributes().value(QLatin1String("Name")).toString();
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() == QLatin1String("SubFunction"))
            function.subFunctions.append(readSubFunction());
        else
            m_reader.skipCurrentElement();
    }
    return function;
}

SubFunctionRecord ParXmlFile::readSubFunction()
{
    SubFunctionRecord page;
    page.name = m_reader.attributes().value(QLatin1String("Name")).toString();
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() == QLatin1String("Display"))
            readDisplay(page);
        else if (m_reader.name() == QLatin1String("Object"))
            readObject(page);
        else
            m_reader.skipCurrentElement();
    }
    return page;
}

void ParXmlFile::readDisplay(SubFunctionRecord& page)
{
    page.displaySize = hexNumber(m_reader.attributes().value(QLatin1String("Size")).toString());
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() == QLatin1String("SubItem"))
            page.columnNames.append(elementText());
        else
            m_reader.skipCurrentElement();
    }
}

void ParXmlFile::readObject(SubFunctionRecord& page)
{
    while (m_reader.readNextStartElement()) {
        const QString name = m_reader.name().toString();
        QStringList* list = name == QLatin1String("Address") ? &page.addresses : page.rowList(name);
        if (list)
            list->append(elementText());
        else
            m_reader.skipCurrentElement();
    }
}

QString ParXmlFile::elementText()
{
    return m_reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

bool ParXmlFile::write(const QString& path, const QList<FunctionRecord>& functions, int version, int moduleCount)
{
    // Made whole in memory; the file then holds its old text or this one.
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly | QIODevice::Text);
    const int modules = std::clamp(moduleCount, 0, int(functions.size()));
    m_writer.setDevice(&buffer);
    m_writer.setAutoFormatting(true);
    m_writer.setAutoFormattingIndent(4);
    m_writer.writeStartDocument();
    m_writer.writeStartElement(kRoot);
    m_writer.writeTextElement(QStringLiteral("version"), hexText(version));
    m_writer.writeStartElement(QStringLiteral("Module"));
    m_writer.writeAttribute(QStringLiteral("Size"), hexText(modules));
    for (int i = 0; i < modules; ++i) {
        const FunctionRecord& function = functions.at(i);
        m_writer.writeStartElement(QStringLiteral("Function"));
        m_writer.writeAttribute(QStringLiteral("Id"), hexText(i + 1));
        m_writer.writeAttribute(QStringLiteral("Name"), function.name);
        for (const SubFunctionRecord& page : function.subFunctions) {
            m_writer.writeStartElement(QStringLiteral("SubFunction"));
            m_writer.writeAttribute(QStringLiteral("Name"), page.name);
            const int columns = std::clamp(page.displaySize, 0, int(page.columnNames.size()));
            m_writer.writeStartElement(QStringLiteral("Display"));
            m_writer.writeAttribute(QStringLiteral("Size"), hexText(columns));
            for (int c = 0; c < columns; ++c)
                m_writer.writeTextElement(QStringLiteral("SubItem"), page.columnNames.at(c));
            m_writer.writeEndElement();
            for (int r = 0; r < page.addresses.size(); ++r) {
                m_writer.writeStartElement(QStringLiteral("Object"));
                m_writer.writeTextElement(QStringLiteral("Address"), page.addresses.at(r));
                for (const char* column : {"Name", "Value", "Type", "Access"})
                    m_writer.writeTextElement(QLatin1String(column),
                                              SubFunctionRecord::entry(*page.rowList(QLatin1String(column)), r));
                m_writer.writeEndElement();
            }
            m_writer.writeEndElement();
        }
        m_writer.writeEndElement();
    }
    m_writer.writeEndElement();
    m_writer.writeEndElement();
    m_writer.writeEndDocument();
    m_writer.setDevice(nullptr);
    m_error.clear();
    if (filereplace::replace(path, text, &m_error) != filereplace::Outcome::Replaced) {
        qDebug() << "Error: Cannot write file " << "Path==" << path << m_error;
        return false;
    }
    return true;
}
