// Loading, serialising, building and querying documents.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

const QString CfdiNs = QStringLiteral("http://www.sat.gob.mx/cfd/3");
const QString XmlDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

const char* const SmallCfdi =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\" Total=\"116.00\">"
    "<cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"ESCUELA\"/>"
    "<cfdi:Conceptos>"
    "<cfdi:Concepto Importe=\"50.00\" Descripcion=\"Uno\"/>"
    "<cfdi:Concepto Importe=\"50.00\" Descripcion=\"Dos\"/>"
    "</cfdi:Conceptos>"
    "</cfdi:Comprobante>";

void LoadWithXPath(TLibXml2Object& xml, const QString& text)
{
    xml.Load(text);
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), CfdiNs);
}

} // namespace

TEST(XmlDocument, NewObjectHoldsAnEmptyDocument)
{
    TLibXml2Object xml;
    EXPECT_FALSE(xml.IsEmpty()); // True only when there is a root element
    EXPECT_EQ(xml.Root().PtrNode, nullptr);
    EXPECT_EQ(xml.GetDefaultNameSpace(), QString());
    EXPECT_EQ(xml.GetText(), XmlDeclaration);
    EXPECT_EQ(xml.Text(), XmlDeclaration);
}

TEST(XmlDocument, LoadAndSerialiseIndentedWithDeclaration)
{
    TLibXml2Object xml;
    // The ñ is passed as a QString, so this checks that non-ASCII text survives the conversion to
    // UTF-8 and back.
    xml.Load(QString::fromUtf8("<a x=\"1\"><b><c>ñ</c></b><d/></a>"));
    EXPECT_TRUE(xml.IsEmpty());
    // Each element gets its own line, indented two spaces per level. The text-only <c> stays on
    // one line, and the empty <d/> stays self-closed.
    EXPECT_EQ(xml.GetText(), XmlDeclaration + QStringLiteral("<a x=\"1\">\n  <b>\n    <c>ñ</c>\n  </b>\n  <d/>\n</a>\n"));
    // GetBytes is expected to be exactly the UTF-8 encoding of what GetText returns.
    EXPECT_EQ(xml.GetBytes(), xml.GetText().toUtf8());
    EXPECT_EQ(xml.Root().GetName(), QStringLiteral("a"));
}

TEST(XmlDocument, SerialisationLeavesTheThreadIndentationAlone)
{
    // xmlTreeIndentString is a libxml2 global. The test sets it to a tab, expects two-space output
    // anyway, and expects the tab still in place afterwards. It then puts the saved value back so
    // later tests see the old setting.
    const char* prev = xmlTreeIndentString;
    xmlTreeIndentString = "\t";
    TLibXml2Object xml;
    xml.Load("<a><b/></a>");
    EXPECT_EQ(xml.GetText(), XmlDeclaration + QStringLiteral("<a>\n  <b/>\n</a>\n"));
    EXPECT_STREQ(xmlTreeIndentString, "\t");
    // The restore runs even when a check above fails, because EXPECT_* records the failure without
    // returning.
    xmlTreeIndentString = prev;
}

TEST(XmlDocument, MalformedLoadRaisesAndLeavesNoDocument)
{
    TLibXml2Object xml;
    // A good document and an XPath context come first, so the test can show that the failed load
    // below drops both.
    xml.Load("<a/>");
    xml.XPathInit();
    bool raised = false;
    // MessageOf sets raised when the call throws. The </a> that closes an open <b> is a
    // well-formedness error, so the load must throw.
    const QString message = MessageOf([&] { xml.Load("<a><b></a>"); }, &raised);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(message.contains(QStringLiteral("Opening and ending tag mismatch"))) << message.toStdString();
    EXPECT_FALSE(message.endsWith(QLatin1Char('\n'))) << "the library's line break ends the message";
    // After the failure the object holds no document at all. GetBytes is empty here, whereas a new
    // object serialises to the declaration.
    EXPECT_TRUE(xml.GetBytes().isEmpty());
    EXPECT_EQ(xml.Root().PtrNode, nullptr);
    EXPECT_FALSE(xml.IsEmpty());
    // The old XPath context went with the old document.
    EXPECT_TRUE(MessageOf([&] { xml.ExistsNode(QStringLiteral("/a")); }).contains(QStringLiteral("XPathInit")));
    // The handlers are the caller's again: nothing of ours stays installed on the thread.
    EXPECT_EQ(xmlStructuredError, nullptr);
    // Clear brings back an empty document, so serialising gives the declaration line again.
    xml.Clear();
    EXPECT_EQ(xml.GetText(), XmlDeclaration);
}

TEST(XmlDocument, NamespaceWarningDoesNotFailALoad)
{
    // libxml2 only warns about a namespace name that is not an absolute URI.
    TLibXml2Object xml;
    // The only namespace here is prefixed, yet GetDefaultNameSpace is expected to return it. The
    // same holds in NamespacesFollowTheDeclarationInScope, where the first of the root's two
    // declarations is returned.
    xml.Load("<r xmlns:a=\"relative/name\"><a:x>1</a:x></r>");
    EXPECT_TRUE(xml.IsEmpty());
    EXPECT_EQ(xml.GetDefaultNameSpace(), QStringLiteral("relative/name"));
}

TEST(XmlDocument, TextFormsAreUtf8WhateverTheDeclarationSays)
{
    // This is a QString, so its characters are already Unicode, and the ISO-8859-1 in its
    // declaration must not be applied a second time.
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"Peña\">Año</a>");
    TLibXml2Object xml;
    // The same checks run after Load and after SetText on one object. The second pass therefore
    // also shows that SetText replaces the document that Load built.
    for (int form = 0; form < 2; ++form) {
        if (form == 0)
            xml.Load(text);
        else
            xml.SetText(text);
        EXPECT_EQ(xml.Root().GetContent(), QString::fromUtf8("Año"));
        EXPECT_EQ(xml.Root().GetAttribute(QStringLiteral("n")), QString::fromUtf8("Peña"));
        EXPECT_TRUE(xml.GetText().contains(QString::fromUtf8("Año")));
    }
    // Bytes keep their declared encoding.
    QByteArray latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>A\xF1o</a>");
    // For byte input the declared encoding is honoured: the single high byte in the content is
    // read as ISO-8859-1, and GetContent gives the same text as the Unicode cases above.
    xml.Load(latin1);
    EXPECT_EQ(xml.Root().GetContent(), QString::fromUtf8("Año"));
}

TEST(XmlDocument, HugeOptionExactlyAboveTheLibraryLimitAndLongTextsComeBackWhole)
{
    // An element name over the library's default limit (50,000 bytes) only loads with the huge
    // option, so it shows whether the option was set; the text pads the document to the size
    // under test. The library refuses inputs over 10,000,000 bytes without the option: from there
    // on the facade sets it, below it leaves it off.
    const qsizetype limit = 10000000;
    // The 60,000-byte name is over the library's name limit, so the load succeeds only when the
    // huge option is on.
    const QByteArray name(60000, 'n');
    const QByteArray open = "<" + name + ">", close = "</" + name + ">";
    TLibXml2Object xml;

    // The padding makes the whole input exactly limit bytes. The open tag is 60,002 bytes and the
    // close tag 60,003, which leaves 9,879,995 'x' characters.
    QByteArray at = open + QByteArray(limit - open.size() - close.size(), 'x') + close;
    ASSERT_EQ(at.size(), limit);
    // At exactly the limit the option stays off, so the long name is refused.
    EXPECT_TRUE(MessageOf([&] { xml.Load(at); }).contains(QStringLiteral("Name too long")));

    // One more padding character, 9,879,996 'y's, puts the input one byte over the limit.
    QByteArray above = open + QByteArray(limit + 1 - open.size() - close.size(), 'y') + close;
    ASSERT_EQ(above.size(), limit + 1);
    // Being one byte over turns the option on, so the same name now loads.
    xml.Load(above);
    xml.XPathInit();
    const QString value = xml.GetNodeValue(QStringLiteral("/*"));
    // 9,879,996 characters are expected, which shows that GetNodeValue returns the whole text
    // node.
    EXPECT_EQ(value.size(), limit + 1 - open.size() - close.size()); // not cut at 1 MiB
    EXPECT_EQ(xml.Root().GetContent().size(), value.size());
    // The serialised bytes are expected to hold the whole document again, with the declaration in
    // front.
    EXPECT_EQ(xml.GetBytes().size(), XmlDeclaration.size() + limit + 2);
}

// A document between the library's limit and 10 MiB (the size of a stamped global invoice of many
// concepts) loads through every way into the facade: text, bytes, the input of a transformation.
// Bytes in a one-byte encoding load too when their UTF-8 form passes the limit.
TEST(XmlDocument, DocumentsJustOverTheLibraryLimitLoadEveryWay)
{
    // This is 100 bytes over the library's limit, and still under the 10 MiB that the block
    // comment mentions.
    const qsizetype size = 10000100;
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc a=\"K\xC5\x91\">";
    const QByteArray tail = "</doc>";
    // 'z' padding brings the UTF-8 form to exactly size bytes.
    const QByteArray utf8 = head + QByteArray(size - head.size() - tail.size(), 'z') + tail;
    ASSERT_EQ(utf8.size(), size);
    const QString text = QString::fromUtf8(utf8);
    // 3,400,000 bytes of "\xF1" (ñ) become 6,800,000 bytes of UTF-8, with the rest 10,200,000.
    const QByteArray latinHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><doc>";
    // The raw input totals 6,800,000 bytes, which is under the limit, while its UTF-8 form is over
    // it. This is the one-byte-encoding case that the block comment describes.
    const QByteArray latin = latinHead + QByteArray(3400000, '\xF1') + QByteArray(3400000 - latinHead.size() - tail.size(), 'z') + tail;
    // The stylesheet outputs only the length of the root's text. The transform result can then be
    // compared with a number instead of a ten-million-character string.
    const QString identity = QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                            "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                            "<xsl:value-of select=\"string-length(/doc)\"/></xsl:template></xsl:stylesheet>");
    // Each row is one way of loading; Length is the expected number of characters in the root's
    // content.
    struct Case {
        const char* Name;
        std::function<void(TLibXml2Object&)> Load;
        qsizetype Length; // of the root's text
    };
    const Case cases[] = {
        {"text", [&](TLibXml2Object& x) { x.Load(text); }, size - head.size() - tail.size()},
        {"SetText", [&](TLibXml2Object& x) { x.SetText(text); }, size - head.size() - tail.size()},
        {"bytes", [&](TLibXml2Object& x) { x.Load(utf8); }, size - head.size() - tail.size()},
        {"bytes in ISO-8859-1", [&](TLibXml2Object& x) { x.Load(latin); }, latin.size() - latinHead.size() - tail.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh object, so one case's document can't affect the next.
        TLibXml2Object xml;
        bool raised = false;
        const QString message = MessageOf([&] { c.Load(xml); }, &raised);
        // The ASSERT ends the whole test on the first case that throws, and prints the library's
        // message.
        ASSERT_FALSE(raised) << message.toStdString();
        EXPECT_EQ(xml.Root().GetContent().size(), c.Length);
    }
    TLibXml2Object xml;
    // Transform takes the input document as text, not from the object, and is expected to count
    // every 'z'.
    EXPECT_EQ(xml.Transform(text, identity), QString::number(size - head.size() - tail.size()));
    xml.Load(text);
    // The attribute in the head must survive the large load unchanged.
    EXPECT_EQ(xml.Root().GetAttribute(QStringLiteral("a")), QStringLiteral("Kő"));
    EXPECT_EQ(xml.GetBytesAsIs().size(), size + 2); // line breaks after the declaration and the root
}

TEST(XmlDocument, StreamsAndFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TLibXml2Object xml;
    xml.Load(QString::fromUtf8(SmallCfdi));
    const QString path = dir.filePath(QStringLiteral("doc.xml"));
    // SaveToFile is expected to write exactly the bytes that GetBytes returns.
    xml.SaveToFile(path);
    EXPECT_EQ(ReadFileBytes(path), xml.GetBytes());

    TLibXml2Object other;
    other.LoadFromFile(path);
    EXPECT_EQ(other.GetText(), xml.GetText());

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // Writing "junk" leaves the buffer position at 4. The save below then shows that output goes
    // to the current position, not to the start.
    buffer.write("junk");
    other.SaveToStream(&buffer); // at the current position
    EXPECT_EQ(buffer.data(), QByteArray("junk") + xml.GetBytes());
    // The junk is removed from the underlying array, and the position is set to 10, in the middle
    // of the document. The load then shows that reading starts from position 0 whatever the
    // position was.
    buffer.buffer().remove(0, 4);
    buffer.seek(10);
    other.Clear();
    other.LoadFromStream(&buffer); // from position 0
    EXPECT_EQ(other.GetText(), xml.GetText());

    // The missing directory is not created, so the save is expected to fail with EXmlException, as
    // is reading a file that does not exist.
    EXPECT_THROW(xml.SaveToFile(dir.filePath(QStringLiteral("missing/doc.xml"))), EXmlException);
    EXPECT_THROW(other.LoadFromFile(dir.filePath(QStringLiteral("missing.xml"))), EXmlException);
}

TEST(XmlBuild, NamespacesFollowTheDeclarationInScope)
{
    TLibXml2Object xml;
    // The root is created with a namespace before any declaration exists anywhere.
    TXmlNode root = xml.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Comprobante"), CfdiNs);
    // No declaration yet: no namespace.
    TXmlNode early = xml.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Early"), CfdiNs);
    // Early was created before the declaration, and the expected output shows it as a plain
    // <Early/> even after the root declares cfdi.
    xml.Add(root);
    // Elements created after this declaration find the namespace through the root, which is
    // already attached.
    root.DeclareNamespace(QStringLiteral("cfdi"), CfdiNs);
    root.DeclareNamespace(QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    // The prefix passed here does not appear in the output. The element takes the prefix of the
    // declaration in scope for its URI.
    TXmlNode emisor = xml.NewNodeElement(QStringLiteral("ignored"), QStringLiteral("Emisor"), CfdiNs);
    // &, < and " are expected escaped in the serialised text and returned raw by GetAttribute.
    emisor.SetAttribute(QStringLiteral("Rfc"), QStringLiteral("A&B<C\""));
    root.Add(emisor);
    root.Add(early);
    EXPECT_TRUE(root.HasNamespaceDeclarated(CfdiNs));
    EXPECT_TRUE(emisor.HasNamespaceDeclarated(CfdiNs)); // in scope from the root
    EXPECT_FALSE(root.HasNamespaceDeclarated(QStringLiteral("http://www.sat.gob.mx/cfd/4")));
    // With two declarations on the root, the first one, cfdi, is returned.
    EXPECT_EQ(xml.GetDefaultNameSpace(), CfdiNs);
    EXPECT_EQ(xml.GetText(),
              XmlDeclaration
                  + QStringLiteral("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
                                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                                   "  <cfdi:Emisor Rfc=\"A&amp;B&lt;C&quot;\"/>\n"
                                   "  <Early/>\n"
                                   "</cfdi:Comprobante>\n"));
    EXPECT_EQ(emisor.GetAttribute(QStringLiteral("Rfc")), QStringLiteral("A&B<C\""));
    // Xml() gives the element alone, with no declaration and no trailing line break.
    EXPECT_EQ(emisor.Xml(), QStringLiteral("<cfdi:Emisor Rfc=\"A&amp;B&lt;C&quot;\"/>"));
}

TEST(XmlBuild, FirstCreatedElementServesUntilThereIsARoot)
{
    TLibXml2Object xml;
    // This element has no namespace and is created while the document still has no root.
    TXmlNode root = xml.NewNodeElement(QStringLiteral("Comprobante"));
    root.DeclareNamespace(QStringLiteral("cfdi"), CfdiNs); // takes it as its own namespace
    // The empty prefix still ends up as cfdi:, because the lookup uses the declaration on the
    // first created element, which is not attached yet.
    TXmlNode child = xml.NewNodeElement(QString(), QStringLiteral("Emisor"), CfdiNs);
    root.Add(child);
    // The root goes in after its child is attached, so the whole subtree becomes the document at
    // once.
    xml.Add(root);
    EXPECT_EQ(xml.Root().Xml(), QStringLiteral("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\">\n  <cfdi:Emisor/>\n</cfdi:Comprobante>"));
}

TEST(XmlBuild, AddOnADocumentWithRootChangesNothing)
{
    TLibXml2Object xml;
    xml.Load("<a/>");
    const QString before = xml.GetText();
    // The document already has a root, so Add is expected to ignore this element.
    TXmlNode other = xml.NewNodeElement(QStringLiteral("b"));
    xml.Add(other);
    EXPECT_EQ(xml.GetText(), before);
    EXPECT_EQ(xml.Root().GetName(), QStringLiteral("a"));
    // "other" was never attached: the object frees it.
}

TEST(XmlBuild, CopyDuplicatesASubtreeAndLeavesTheSource)
{
    TLibXml2Object xml;
    LoadWithXPath(xml, QString::fromUtf8(SmallCfdi));
    TXmlNodeList conceptos = xml.SelectNodes(QStringLiteral("//cfdi:Concepto"));
    ASSERT_EQ(conceptos.Length, 2);
    // Copy returns a detached node that belongs to no object: XmlObject is null.
    TXmlNode copy = conceptos.Item[0].Copy();
    EXPECT_EQ(copy.XmlObject, nullptr);
    EXPECT_THROW(copy.GetName(), EXmlException); // a detached copy is only for Add/AddPrev
    TXmlNode emisor = xml.SelectNodes(QStringLiteral("//cfdi:Emisor")).Item[0];
    // Add returns a handle to the node as inserted. Unlike the copy, this handle can be queried.
    TXmlNode added = emisor.Add(copy);
    EXPECT_EQ(added.GetAttribute(QStringLiteral("Descripcion")), QStringLiteral("Uno"));
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("//cfdi:Concepto")).Length, 3);
    // The original two Concepto elements are still under Conceptos; the third sits under Emisor.
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("/cfdi:Comprobante/cfdi:Conceptos/cfdi:Concepto")).Length, 2);
    // The copy carries the namespace declaration it needs.
    EXPECT_EQ(added.Xml(), QStringLiteral("<cfdi:Concepto xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Importe=\"50.00\" Descripcion=\"Uno\"/>"));

    // AddPrev puts the node before the given place.
    TXmlNode second = xml.SelectNodes(QStringLiteral("//cfdi:Concepto[@Descripcion='Dos']")).Item[0];
    // A CDATA block keeps & and < unescaped in the output.
    TXmlNode cdata = xml.NewCDATABlock(QStringLiteral("<raw & text>"));
    // AddPrev is called on the root, but the block lands beside second, inside Conceptos. The
    // value of Conceptos below shows this.
    xml.Root().AddPrev(cdata, second);
    EXPECT_TRUE(xml.GetText().contains(QStringLiteral("<![CDATA[<raw & text>]]>")));
    // The string value of an element joins its descendant texts. The Concepto elements have none,
    // so only the CDATA text remains.
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Conceptos")), QStringLiteral("<raw & text>"));

    // A node can't go inside itself.
    TXmlNode conceptosNode = xml.SelectNodes(QStringLiteral("//cfdi:Conceptos")).Item[0];
    // Conceptos is an ancestor of second, so moving it under second is refused with the facade's
    // own error type.
    EXPECT_THROW(second.Add(conceptosNode), ELibXml2Error);
}

TEST(XmlBuild, DetachedNodesAndDeletionsAreSafe)
{
    TLibXml2Object xml;
    // Made, never attached, then the document replaced: they go with the old document.
    for (int i = 0; i < 3; ++i) {
        // The results are discarded, so these nodes never get attached.
        xml.NewNodeElement(QStringLiteral("loose"));
        xml.NewCDATABlock(QStringLiteral("x"));
    }
    // Load replaces the document, and the loose nodes are expected to go with the old one.
    xml.Load(QString::fromUtf8(SmallCfdi));
    // The first created element is gone with them: a new one must not look at it.
    TXmlNode n = xml.NewNodeElement(QString(), QStringLiteral("Nuevo"), CfdiNs);
    xml.Root().Add(n);
    // No xmlns appears, because the loaded root already declares cfdi.
    EXPECT_EQ(n.Xml(), QStringLiteral("<cfdi:Nuevo/>"));

    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), CfdiNs);
    xml.SelectNodes(QStringLiteral("//cfdi:Emisor")).Item[0].Delete();
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("//cfdi:Emisor")));
    // Deleting the context node (the root) leaves XPath usable.
    xml.Root().Delete();
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("//*")).Length, 0);
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("cfdi:Conceptos")));
    EXPECT_EQ(xml.GetText(), XmlDeclaration);
    // GetName on a document without a root raises ELibXml2Error.
    EXPECT_THROW(xml.Root().GetName(), ELibXml2Error); // no node
}

TEST(XmlBuild, TextNodesLayOutTheDocumentAsItStands)
{
    TLibXml2Object xml;
    // The input's whitespace text nodes are kept, so the last child of data is the "\n" that
    // follows <a/>.
    xml.Load("<data>\n  <a/>\n</data>");
    // Left unattached once: goes with the document.
    xml.NewTextNode(QStringLiteral("loose"));
    const TXmlNode root = xml.Root();
    // These two spaces join that trailing "\n", which gives the indent in front of <b/> in the
    // expected output.
    root.Add(xml.NewTextNode(QStringLiteral("  ")));
    root.Add(xml.NewNodeElement(QStringLiteral("b")));
    // Next to another text node it joins it: the handle returned is the one that stays.
    const TXmlNode joined = root.Add(xml.NewTextNode(QStringLiteral("\n")));
    // This text joins the "\n" added above, so joined ends up holding both texts.
    root.Add(xml.NewTextNode(QStringLiteral("<&>")));
    EXPECT_EQ(joined.GetContent(), QStringLiteral("\n<&>"));
    // As it stands: no indentation added, the texts escaped.
    EXPECT_EQ(xml.GetBytesAsIs(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<data>\n  <a/>\n  <b/>\n&lt;&amp;&gt;</data>\n"));
}

TEST(XmlBuild, SetContentReadsEntityReferences)
{
    TLibXml2Object xml;
    xml.Load("<a><b>old<c/></b></a>");
    // The handle is built straight from libxml2's first element child of the root, which is <b>.
    TXmlNode b{&xml, xmlFirstElementChild(static_cast<xmlNodePtr>(xml.Root().PtrNode))};
    // SetContent parses entity references, so &amp; is stored as a single &. The old text and <c/>
    // are replaced.
    b.SetContent(QStringLiteral("x &amp; y"));
    EXPECT_EQ(b.GetContent(), QStringLiteral("x & y"));
    EXPECT_EQ(b.Xml(), QStringLiteral("<b>x &amp; y</b>"));
    // A bare & is not a valid reference, so SetContent throws.
    EXPECT_THROW(b.SetContent(QStringLiteral("bare & ampersand")), EXmlException);
}

TEST(XmlXPath, QueriesAndTheirFailures)
{
    TLibXml2Object xml;
    LoadWithXPath(xml, QString::fromUtf8(SmallCfdi));
    EXPECT_TRUE(xml.ExistsNode(QStringLiteral("/cfdi:Comprobante/cfdi:Emisor")));
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("/cfdi:Comprobante/@Total")), QStringLiteral("116.00"));
    // A relative path is evaluated with the root as the context node.
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("cfdi:Emisor/@Rfc")), QStringLiteral("EKU9003173C9")); // from the root
    // count() yields a number, not a node set, so SelectNodes returns an empty list instead of
    // raising.
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("count(//cfdi:Concepto)")).Length, 0); // a number, no node set
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("//cfdi:Nada")).Length, 0);
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("//cfdi:Nada")));
    // Namespace nodes match this path but are not returned as nodes.
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("//namespace::*")).Length, 0); // namespace nodes give no handles

    // OwnError marks cases expected to raise the facade's ELibXml2Error. The other cases are
    // expected to raise EXmlException carrying the library's message.
    struct TCase {
        const char* XPath;
        const char* Message;
        bool OwnError;
    } cases[] = {
        {"//cfdi:Nada", "Error: Empty result for XPath expression //cfdi:Nada", true},
        {"//tfd:TimbreFiscalDigital", "Undefined namespace prefix", false},
        {"//cfdi:Concepto[", "Invalid expression", false},
    };
    for (const TCase& c : cases) {
        const QString xpath = QString::fromUtf8(c.XPath);
        QString message;
        bool own = false;
        // ELibXml2Error is caught first, so own is set only for that type.
        try {
            xml.GetNodeValue(xpath);
            // If nothing is raised, this marker fails the prefix check with a readable message.
            message = QStringLiteral("<nothing raised>");
        } catch (const ELibXml2Error& e) {
            own = true;
            message = e.Message();
        } catch (const EXmlException& e) {
            message = e.Message();
        }
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.Message))) << c.XPath << ": " << message.toStdString();
        EXPECT_EQ(own, c.OwnError) << c.XPath;
    }
    // An unknown prefix raises, while an unmatched path only gives false.
    EXPECT_THROW(xml.ExistsNode(QStringLiteral("//tfd:X")), EXmlException);
    // SetNodeValue on a path with no match is expected to raise the same empty-result error as
    // GetNodeValue.
    EXPECT_TRUE(MessageOf<ELibXml2Error>([&] { xml.SetNodeValue(QStringLiteral("//cfdi:Nada"), QStringLiteral("x")); })
                    .startsWith(QStringLiteral("Error: Empty result for XPath expression")));

    // Relative to a node; the context goes back to the root afterwards.
    TXmlNode conceptos = xml.SelectNodes(QStringLiteral("//cfdi:Conceptos")).Item[0];
    TXmlNodeList list;
    // The query fills the list passed in and returns the same pointer.
    EXPECT_EQ(conceptos.SelectNodes(QStringLiteral("cfdi:Concepto"), &list), &list);
    ASSERT_EQ(list.Length, 2);
    EXPECT_EQ(list.Item[1].GetAttribute(QStringLiteral("Descripcion")), QStringLiteral("Dos"));
    // The context node is the root again: Concepto is not a child of the root, so 0 matches, and
    // Emisor gives 1.
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("cfdi:Concepto")).Length, 0);
    EXPECT_EQ(xml.SelectNodes(QStringLiteral("cfdi:Emisor")).Length, 1);
}

TEST(XmlXPath, ContextRules)
{
    TLibXml2Object xml;
    xml.Load(QString::fromUtf8(SmallCfdi));
    // Registering a prefix before XPathInit is expected to fail with exactly this message.
    const QString registration = QStringLiteral("Error: unable to register NS with prefix=\"cfdi\" and href=\"%1\"").arg(CfdiNs);
    EXPECT_EQ(MessageOf([&] { xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), CfdiNs); }), registration);
    // Every query before XPathInit raises the facade's error, whose message names XPathInit.
    EXPECT_TRUE(MessageOf<ELibXml2Error>([&] { xml.SelectNodes(QStringLiteral("/*")); }).contains(QStringLiteral("XPathInit")));
    EXPECT_THROW(xml.GetNodeValue(QStringLiteral("/*")), ELibXml2Error);
    EXPECT_THROW(xml.ExistsNode(QStringLiteral("/*")), ELibXml2Error);
    xml.XPathInit();
    // An empty prefix is refused even once a context exists.
    EXPECT_EQ(MessageOf([&] { xml.XPathRegisterNameSpace(QString(), CfdiNs); }),
              QStringLiteral("Error: unable to register NS with prefix=\"\" and href=\"%1\"").arg(CfdiNs));
    // Any prefix can be bound to the URI; "c" works just like "cfdi".
    xml.XPathRegisterNameSpace(QStringLiteral("c"), CfdiNs);
    EXPECT_TRUE(xml.ExistsNode(QStringLiteral("/c:Comprobante")));
    // A new XPathInit forgets the prefixes; a new load forgets the context.
    xml.XPathInit();
    // After the new XPathInit, "c" is unknown, so this raises instead of returning false.
    EXPECT_THROW(xml.ExistsNode(QStringLiteral("/c:Comprobante")), EXmlException);
    xml.SetText(QString::fromUtf8(SmallCfdi));
    // SetText drops the context just as Load does, so XPathInit is needed again.
    EXPECT_THROW(xml.SelectNodes(QStringLiteral("/*")), ELibXml2Error);
}

TEST(XmlXPath, SetNodeValueStoresTheTextLiterally)
{
    // The values cover markup characters, text that already looks like an entity, non-ASCII
    // letters and the empty string.
    const QString values[] = {
        QStringLiteral("a < b & c \"q\" 'a' > d"),
        QStringLiteral("&amp; stays &amp;"),
        QString::fromUtf8("ñandú €"),
        QString(),
    };
    TLibXml2Object xml;
    LoadWithXPath(xml, QString::fromUtf8(SmallCfdi));
    for (const QString& v : values) {
        xml.SetNodeValue(QStringLiteral("//cfdi:Emisor/@Nombre"), v);
        EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Nombre")), v);
        // On an element the value is stored as text, and the check reads back the element's string
        // value.
        xml.SetNodeValue(QStringLiteral("//cfdi:Conceptos"), v);
        EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Conceptos")), v);
        // And it survives a round trip through the text.
        TLibXml2Object copy;
        // The document is serialised and reparsed, which shows the stored value was escaped
        // correctly in the output.
        LoadWithXPath(copy, xml.GetText());
        EXPECT_EQ(copy.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Nombre")), v);
    }
}

// The layout a document gets before it is sealed: one element per line whatever layout it came
// with, its texts untouched. xmllint --format lays out the compact form as the reference.
TEST(XmlLayout, OneElementPerLineWhateverTheLayoutWas)
{
    const QString compact = QString::fromUtf8(SmallCfdi);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("compact.xml"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The compact form goes to a file because xmllint reads its input from a path.
        f.write(compact.toUtf8());
    }
    const TToolResult reference = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--format"), file});
    ASSERT_EQ(reference.ExitCode, 0);
    const QString expected = QString::fromUtf8(reference.Out);
    // This checks the reference itself: Concepto is expected at depth two, indented four spaces.
    ASSERT_TRUE(expected.contains(QStringLiteral("\n    <cfdi:Concepto Importe=\"50.00\" Descripcion=\"Uno\"/>\n")));

    const struct {
        const char* Name;
        QString Input;
    } cases[] = {
        {"compact", compact},
        {"laid out by hand", QString(compact).replace(QStringLiteral("><"), QStringLiteral(">\r\n\t   <"))},
        {"blanks after the last child", QString(compact).replace(QStringLiteral("</cfdi:Conceptos>"), QStringLiteral("  \n</cfdi:Conceptos>"))},
        {"already laid out", expected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatXMLText(c.Input), expected);
    }
}

TEST(XmlLayout, TextsAndPreservedSpaceStay)
{
    // The input combines a text with inner blanks, mixed content, an xml:space="preserve" element,
    // a comment and an empty element written as a start and end tag pair.
    const QString input = QStringLiteral("<a><t>  two  blanks  </t><m>text <b>bold</b> <i>it</i></m>"
                                         "<p xml:space=\"preserve\"> <q/> </p><!-- note --><e></e></a>");
    const QString formatted = FormatXMLText(input);
    // The text of t and the mixed content of m stay as written on one line. The preserved p keeps
    // its blanks, the comment gets its own line, and <e></e> becomes <e/>.
    EXPECT_EQ(formatted, XmlDeclaration + QStringLiteral("<a>\n  <t>  two  blanks  </t>\n  <m>text <b>bold</b> <i>it</i></m>\n"
                                                         "  <p xml:space=\"preserve\"> <q/> </p>\n  <!-- note -->\n  <e/>\n</a>\n"));
    // Malformed input raises instead of returning text.
    EXPECT_THROW(FormatXMLText(QStringLiteral("<a><b></a>")), EXmlException);
}
