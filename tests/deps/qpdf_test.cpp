// qpdf writes a one-page PDF with a Flate-compressed content stream, reads it back from memory
// and hands the page's operators to a content-stream parser.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a small PDF in memory, reopens it from its bytes and collects the text that its content
// stream shows. The parser passes this class one object at a time, operands before their operator,
// so remembering the previous object is enough to find the string that belongs to a "Tj". For
// "(Hello qpdf) Tj" the string is stored in last_ first, and the operator then moves it into the
// list of shown strings.
class ShownStrings final : public QPDFObjectHandle::ParserCallbacks {
  public:
    using QPDFObjectHandle::ParserCallbacks::handleObject;

    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (object.isOperator() && object.getOperatorValue() == "Tj" && last_.isString()) {
            shown.push_back(last_.getStringValue());
        }
        last_ = object;
    }
    // The base class declares this as pure virtual, so it needs a body even with nothing left to
    // do at the end.
    void handleEOF() override {}

    std::vector<std::string> shown;

  private:
    QPDFObjectHandle last_;
};

std::string one_page_pdf() {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
    page.replaceKey("/Contents", pdf.newStream("BT /F1 12 Tf (Hello qpdf) Tj ET"));
    // The false argument appends the page at the end instead of placing it first.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    // The memory target must be chosen before write, and the buffer can be fetched only after it.
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.write();
    // The caller owns the returned buffer, so the unique_ptr frees it once the bytes are copied
    // out.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    // The explicit length matters: compressed data can contain zero bytes, which would cut off a C
    // string.
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

TEST(Qpdf, WritesAndReadsBackAPageWhoseContentParses) {
    const std::string bytes = one_page_pdf();
    // Proves that the stream really was compressed, so the reading half also exercises
    // decompression.
    ASSERT_NE(bytes.find("/FlateDecode"), std::string::npos);
    QPDF pdf;
    // The document reads from this memory without copying it. Since bytes is declared before pdf,
    // it is destroyed after it.
    pdf.processMemoryFile("memory", bytes.data(), bytes.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    ShownStrings shown;
    QPDFObjectHandle::parseContentStream(pages[0].getObjectHandle().getKey("/Contents"), &shown);
    EXPECT_EQ(shown.shown, std::vector<std::string>{"Hello qpdf"});
}

}  // namespace
