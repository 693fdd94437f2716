/*
 * Reads the definition file into records and writes records back while keeping what surrounds the
 * root element. Reading walks down from readRoot() to elementText(), one method per level, each
 * leaving the reader at the end of its own element; whatever the records cannot hold is noted in
 * m_form.lost on the way. keepForm() then cuts the file's text into mark, head, body and tail.
 * write() builds a new root element with document(), sets it between the kept parts and replaces
 * the file as a whole.
 */
#include "parxmlfile.h"

#include "filereplace.h"
#include "lineends.h"
#include "programdir.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QTextCodec>

#include <algorithm>

namespace {

// Checked when reading, and searched for as text when the root is located in a file or in the
// writer's output.
const QString kRoot = QStringLiteral("TunebookInf");
const QByteArray kMark("\xEF\xBB\xBF");
// The registered number for UTF-8; comparing it accepts any spelling of the name that the codec
// lookup knows.
constexpr int kUtf8Mib = 106;

}  // namespace

// Shares the const overload's lookup. Casting const away is valid because the object is non-const
// in this call.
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

// Lets row lists of different lengths be read side by side: row 3 of a list with 2 entries is an
// empty text, not an access past its end.
QString SubFunctionRecord::entry(const QStringList& list, int row)
{
    return row >= 0 && row < list.size() ? list.at(row) : QString();
}

QString ParXmlFile::hexText(int value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// Always base 16, with or without the prefix: "0x1001" gives 4097 and "10" gives 16. Text that is
// no number or does not fit 32 bits gives 0, the same as a real zero.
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
    // As the bytes stand: the parser takes any line end as one, and the
    // form of the file is kept from them.
    if (!file.open(QIODevice::ReadOnly)) {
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
    // Null for a device that is not a file, such as a buffer, which is then not asked for an
    // error.
    auto* file = qobject_cast<QFileDevice*>(device);
    // A read that failed is why the text ended early, not the text.
    if (file && file->error() != QFileDevice::NoError) {
        m_error = QStringLiteral("无法读取（%1）").arg(file->errorString());
        return false;
    }
    m_reader.clear();
    m_reader.addData(text);
    // The form starts afresh with each read, while the records and header of an earlier read stay.
    m_form = FileForm();
    bool anyElement = false;
    qint64 startTagEnd = -1;
    // The encoding the declaration names is told only at its token.
    QString encoding;
    // Goes through what stands before the root and stops at the first element or at an error.
    // Comments here are not noted one by one, since keepForm() keeps them in the head or notes the
    // whole surroundings as lost.
    while (m_reader.readNext() != QXmlStreamReader::Invalid && !m_reader.isStartElement()) {
        if (m_reader.isStartDocument())
            encoding = m_reader.documentEncoding().toString();
    }
    if (m_reader.isStartElement()) {
        anyElement = true;
        if (m_reader.name() == kRoot) {
            // Must be taken before readRoot() moves on: at this moment the offset lies just behind
            // the root's start tag.
            startTagEnd = m_reader.characterOffset();
            readRoot();
        } else {
            // Raised as a custom error so that the branch below can tell a foreign root from
            // malformed text; this English wording is not shown.
            m_reader.raiseError(QStringLiteral("not a definition file"));
        }
    }
    bool ok = false;
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // Built before more data is added, because reading on would move the position it reports.
        const QString cut =
            QStringLiteral("文件不完整，在第%1行第%2列中断").arg(m_reader.lineNumber()).arg(m_reader.columnNumber());
        // Blank, or a declaration or comments alone, holds no definition;
        // a text cut inside its first tag does. Only the first ends between
        // two parts, where an element may still begin.
        if (!anyElement) {
            // A test element is appended to see where the text ended. After a declaration alone it
            // is read as an element, so the file counts as empty; after a cut "<Tune" it does not
            // parse, and the message about the cut stands.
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
        // The reader now stands just behind the root's end tag, so its offset marks where the tail
        // begins. What follows has not been parsed.
        if (startTagEnd >= 0)
            keepForm(text, encoding, startTagEnd, m_reader.characterOffset());
    }
    // Comes last, as the messages above still ask the reader for its line and column.
    m_reader.clear();
    return ok;
}

void ParXmlFile::keepForm(const QByteArray& bytes, const QString& encoding, qint64 startTagEnd, qint64 rootEnd)
{
    // The reader's offsets count the characters after the mark.
    const int markSize = bytes.startsWith(kMark) ? kMark.size() : 0;
    const QString text = QString::fromUtf8(bytes.constData() + markSize, bytes.size() - markSize);
    // Searches back from the end of the start tag; XML allows no "<" inside a tag, so the first
    // one found opens the root. With a head of 22 characters and "<TunebookInf>" of 13, the tag
    // ends at 35 and the search from 34 stops at 22.
    const int start = text.lastIndexOf(QLatin1Char('<'), int(startTagEnd) - 1);
    const QString head = text.left(start);
    const QString body = text.mid(start, int(rootEnd) - start);
    // Encoded again to compare with the file: bytes that are not valid UTF-8 were replaced when
    // decoded and no longer match.
    const QByteArray prefix = (head + body).toUtf8();
    const QTextCodec* declared = encoding.isEmpty() ? nullptr : QTextCodec::codecForName(encoding.toLatin1());
    // The body is written in UTF-8: kept only beside what reads as UTF-8 and
    // gives these very bytes back.
    if ((declared && declared->mibEnum() != kUtf8Mib) || start < 0 || !body.startsWith(QLatin1Char('<') + kRoot)
        || bytes.mid(markSize, prefix.size()) != prefix) {
        // Put first because it concerns the whole file, ahead of the notes on single lines. With
        // kept still false, write() uses its own document.
        m_form.lost.prepend(QStringLiteral("编码%1及根元素以外的内容（保存为 UTF-8）")
                                .arg(encoding.isEmpty() ? QString() : QLatin1Char(' ') + encoding));
        return;
    }
    m_form.kept = true;
    m_form.mark = bytes.left(markSize);
    m_form.head = head;
    m_form.body = body;
    // Cut from the bytes, not from the decoded text, so the tail survives even if it is not valid
    // UTF-8.
    m_form.tail = bytes.mid(markSize + prefix.size());
}

// The line is the reader's present one, so this must be called while the token in question is
// still current.
void ParXmlFile::lose(const QString& what)
{
    m_form.lost.append(QStringLiteral("第%1行的%2").arg(m_reader.lineNumber()).arg(what));
}

// After true the caller must consume the child up to its end tag, or the next call would take that
// end for the parent's. False also comes on a parse error: the callers' loops then all end, and
// read() reports it.
bool ParXmlFile::nextChild()
{
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement:
            return true;
        case QXmlStreamReader::EndElement:
            return false;
        case QXmlStreamReader::Characters:
            // Indentation between elements is no content and passes without a note.
            if (!m_reader.isWhitespace())
                lose(QStringLiteral("文字"));
            break;
        default:
            loseAside();
            break;
        }
    }
    return false;
}

void ParXmlFile::loseAside()
{
    if (m_reader.isComment())
        lose(QStringLiteral("注释"));
    else if (m_reader.isProcessingInstruction())
        lose(QStringLiteral("处理指令"));
}

void ParXmlFile::skipElement()
{
    // Noted before skipping, while the reader still has the element's name and line.
    lose(QStringLiteral("元素 ") + m_reader.name());
    m_reader.skipCurrentElement();
}

// Call it on the start tag, before the next token is read, since the attributes are gone after
// that. Without arguments each attribute counts as lost.
void ParXmlFile::checkAttributes(std::initializer_list<const char*> read)
{
    for (const QXmlStreamAttribute& attribute : m_reader.attributes()) {
        // One the file's own declarations add is not the element's.
        if (attribute.isDefault())
            continue;
        if (std::none_of(read.begin(), read.end(),
                         [&](const char* name) { return attribute.qualifiedName() == QLatin1String(name); }))
            lose(QStringLiteral("属性 ") + attribute.qualifiedName());
    }
    // The reader lists namespace declarations apart from the attributes, so they need a loop of
    // their own.
    for (const QXmlStreamNamespaceDeclaration& declaration : m_reader.namespaceDeclarations()) {
        const QStringRef prefix = declaration.prefix();
        lose(QStringLiteral("属性 xmlns") + (prefix.isEmpty() ? QString() : QLatin1Char(':') + prefix));
    }
}

void ParXmlFile::readRoot()
{
    checkAttributes();
    while (nextChild()) {
        if (m_reader.name() == QLatin1String("version")) {
            m_header.version = hexNumber(elementText());
        } else if (m_reader.name() == QLatin1String("Module")) {
            // Read before readModule(), which moves the reader off this start tag.
            m_header.moduleCount = hexNumber(m_reader.attributes().value(QLatin1String("Size")).toString());
            readModule();
        } else {
            skipElement();
        }
    }
}

void ParXmlFile::readModule()
{
    checkAttributes({"Size"});
    while (nextChild()) {
        if (m_reader.name() == QLatin1String("Function"))
            m_functions.append(readFunction());
        else
            skipElement();
    }
}

FunctionRecord ParXmlFile::readFunction()
{
    FunctionRecord function;
    checkAttributes({"Id", "Name"});
    // The number as the file has it; document() numbers the modules by position instead.
    function.id = hexNumber(m_reader.attributes().value(QLatin1String("Id")).toString());
    function.name = m_reader.attributes().value(QLatin1String("Name")).toString();
    while (nextChild()) {
        if (m_reader.name() == QLatin1String("SubFunction"))
            function.subFunctions.append(readSubFunction());
        else
            skipElement();
    }
    return function;
}

// Display and Object elements may come in any order, as each adds to its own lists of the page.
SubFunctionRecord ParXmlFile::readSubFunction()
{
    SubFunctionRecord page;
    checkAttributes({"Name"});
    page.name = m_reader.attributes().value(QLatin1String("Name")).toString();
    while (nextChild()) {
        if (m_reader.name() == QLatin1String("Display"))
            readDisplay(page);
        else if (m_reader.name() == QLatin1String("Object"))
            readObject(page);
        else
            skipElement();
    }
    return page;
}

void ParXmlFile::readDisplay(SubFunctionRecord& page)
{
    checkAttributes({"Size"});
    // Need not equal the number of SubItem elements; the code that uses it bounds it by the names
    // read.
    page.displaySize = hexNumber(m_reader.attributes().value(QLatin1String("Size")).toString());
    while (nextChild()) {
        if (m_reader.name() == QLatin1String("SubItem"))
            page.columnNames.append(elementText());
        else
            skipElement();
    }
}

// A row is spread over five lists: entry r of each belongs to row r, as long as every Object holds
// each of its five children once.
void ParXmlFile::readObject(SubFunctionRecord& page)
{
    checkAttributes();
    while (nextChild()) {
        const QString name = m_reader.name().toString();
        QStringList* list = name == QLatin1String("Address") ? &page.addresses : page.rowList(name);
        if (list)
            list->append(elementText());
        else
            skipElement();
    }
}

QString ParXmlFile::elementText()
{
    // The texts of elements inside are taken as well; their tags are lost.
    checkAttributes();
    QString text;
    // Counts the open inner elements, so that only the element's own end tag returns. For
    // "ab<i>c</i>d" the depth goes 0, 1, 0, the result is "abcd", and the element i is noted lost.
    int depth = 0;
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            text += m_reader.text();
            break;
        case QXmlStreamReader::StartElement:
            lose(QStringLiteral("元素 ") + m_reader.name());
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (depth-- == 0)
                return text;
            break;
        default:
            loseAside();
            break;
        }
    }
    // Reached when the text breaks off or is malformed; the partial text does no harm to the
    // result, as read() then returns false or reports the error.
    return text;
}

QByteArray ParXmlFile::document(const QList<FunctionRecord>& functions, int version, int moduleCount)
{
    QByteArray text;
    QBuffer buffer(&text);
    // Text mode gives the platform's line ends, "\r\n" on Windows.
    buffer.open(QIODevice::WriteOnly | QIODevice::Text);
    // The Size written and the modules written come from this one number, so they agree: a count
    // of 5 with 3 functions gives 3.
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
        // Numbered from 1 by position, so the third module gets "0x3" whatever id its record
        // carries.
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
            // The addresses decide how many rows there are; entries of other lists beyond them are
            // not written.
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
    // The writer is a member and outlives the local buffer, so it must let go of it here.
    m_writer.setDevice(nullptr);
    return text;
}

bool ParXmlFile::write(const QString& path, const QList<FunctionRecord>& functions, int version, int moduleCount,
                       const FileForm& form)
{
    // Made whole in memory; the file then holds its old text or this one.
    const QString own = QString::fromUtf8(document(functions, version, moduleCount));
    const int start = own.indexOf(QLatin1Char('<') + kRoot);
    // Ends the body right after the root's end tag, leaving the writer's final line break to the
    // tail.
    const int end = own.lastIndexOf(QLatin1Char('>')) + 1;
    const QString body = own.mid(start, end - start);
    FileForm written;
    written.kept = true;
    if (form.kept) {
        // Lines of the head and body the user left keep their own ends, so
        // the head comes back as it was; a line the writer changed takes the
        // end of the line it replaces, a new one the file's most common.
        LineEnds ends;
        ends.take(form.head + form.body);
        // The head goes through the line end matching together with the new body and is cut off
        // again below by its length.
        const QString text = ends.give(LineEnds().take(form.head) + body);
        written.mark = form.mark;
        written.head = form.head;
        written.body = text.mid(form.head.size());
        written.tail = form.tail;
    } else {
        // Without a kept form the writer's own declaration and final line break surround the body,
        // and no mark is written.
        written.head = own.left(start);
        written.body = body;
        written.tail = own.mid(end).toUtf8();
    }
    // Mark and tail are joined as raw bytes; only head and body are encoded.
    const QByteArray bytes = written.mark + (written.head + written.body).toUtf8() + written.tail;
    m_error.clear();
    // m_error is passed in even for success, since a completed replacement may still have
    // something to tell the user.
    if (filereplace::replace(path, bytes, &m_error) != filereplace::Outcome::Replaced) {
        qDebug() << "Error: Cannot write file " << "Path==" << path << m_error;
        return false;
    }
    // Set only once the file is replaced. Its lost list is empty, because what was to be dropped
    // is now gone from the file.
    m_form = written;
    return true;
}
