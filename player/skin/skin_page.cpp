/* Skin page files: one XML document, streamed through expat in 1024-byte
 * chunks from a ZIP member, a plain file or memory, becomes one SkinPage
 * with a flat array of SkinElement records (start tags only; list elements
 * expand into item / item_sel rows). A page with any malformed value is
 * rejected whole and nothing of it survives; skin_err_msg tells why, for
 * orvo-skin-check. Pages are outside data: their size, their element count
 * and the range of their numbers are bounded (skin.h). Called by
 * skin_read_part and the checker on the main thread. */
#include "player/skin/skin.h"
#include "player/skin/skin_names.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <expat.h>
#include <unzip.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/file.h"
#include "platform/image.h"

// Both entry points empty this buffer before they parse, and each path that returns a null page
// fills it, so it speaks of the latest parse only. A long message is cut to fit.
char skin_err_msg[256];

namespace {

// Lives on the stack of parse_input for one parse and reaches the handlers as expat's user data.
// Until parse_input moves them into the page, the records in elements own their strings.
struct ParseState {
    XML_Parser parser;
    SkinPage *page;
    std::vector<SkinElement> elements;
    // Set together with XML_StopParser. It also tells parse_stream that skin_err_msg is already
    // written and must not be replaced by expat's own error text.
    int rejected;
    int dropped;   /* elements left out past SKIN_MAX_ELEMENTS */
};

}  // namespace

// Leaves the pointers dangling, so the record must be discarded or cleared afterwards. While a
// page is being parsed image is still null; a part that shares its pictures nulls image before it
// comes here.
static void free_element(SkinElement *e)
{
    free(e->src);
    free(e->type);
    free(e->format);
    free(e->show);
    free(e->hide);
    free(e->action);
    if (e->image)
        image_free(e->image);
}

static void reject(ParseState *st, const char *tag, const char *attr, const char *what,
                   const char *value)
{
    st->rejected = 1;
    snprintf(skin_err_msg, sizeof skin_err_msg, "line %lu: element \"%s\", attribute \"%s\": %s \"%s\"",
             (unsigned long)XML_GetCurrentLineNumber(st->parser), tag, attr, what, value);
    // XML_FALSE makes the stop final: the running XML_Parse returns an error and the parser cannot
    // be resumed.
    XML_StopParser(st->parser, XML_FALSE);
}

/* A base-10 integer as strtol reads it, used up to the last character; an
 * empty value is 0. Values beyond 32 bits are refused rather than cut. */
static int parse_int(const char *s, int32_t *out)
{
    char *end;
    // strtol sets errno only on failure and never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    long v = strtol(s, &end, 10);
    // "12px" fails because end stops at the "p". ERANGE is needed where long has 32 bits, since
    // the two comparisons can never be true there.
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return -1;
    *out = (int32_t)v;
    return 0;
}

/* "#RRGGBB" to RGB565. */
static int parse_color(const char *s, uint16_t *out)
{
    if (s[0] != '#')
        return -1;
    char *end;
    // For "#FF8000" v is 0xFF8000: red gives 0xF800, green 0x0400 and blue 0, together 0xFC00.
    long v = strtol(s + 1, &end, 16);
    // The number has to use up exactly the six characters behind the "#"; "#FFF" ends at s + 4 and
    // is refused.
    if (end != s + 7 || *end != '\0')
        return -1;
    *out = (uint16_t)(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v & 0xFF) >> 3));
    return 0;
}

// Words are separated by blanks or tabs and may come in any order: "center bottom" gives 0x1 |
// 0x20 = 0x21. An empty value adds no bits, and an unknown word fails before *out is touched.
static int parse_align(const char *s, uint32_t *out)
{
    static const struct {
        const char *word;
        uint32_t bits;
    } words[] = {
        {"left", 0}, {"center", 0x1}, {"right", 0x2}, {"top", 0}, {"middle", 0x10}, {"bottom", 0x20},
    };
    uint32_t bits = 0;
    while (*s) {
        if (*s == ' ' || *s == '\t') {
            s++;
            continue;
        }
        size_t n = strcspn(s, " \t");
        size_t i;
        for (i = 0; i < sizeof words / sizeof words[0]; i++) {
            // Comparing the length first keeps "cent" from passing as "center"; s is not
            // terminated at the end of the word.
            if (strlen(words[i].word) == n && strncmp(words[i].word, s, n) == 0)
                break;
        }
        if (i == sizeof words / sizeof words[0])
            return -1;
        bits |= words[i].bits;
        s += n;
    }
    *out |= bits;
    return 0;
}

/* Replaces an owned string; -1 when out of memory. */
static int set_text(char **field, const char *value)
{
    // The copy is made before the old text is freed, so a failure leaves the field valid. There
    // can be an old text when a skin element occurs again inside the page, since on_skin then
    // fills the same SkinPage.
    char *copy = strdup(value);
    if (!copy)
        return -1;
    free(*field);
    *field = copy;
    return 0;
}

/* Stores one attribute's value into the record at base (a SkinElement, or
 * the SkinPage for the root) as its table entry says; 0, or -1 after
 * reject(). */
static int apply_attr(ParseState *st, const char *tag, char *base, const SkinAttr *a, const char *val)
{
    // The kind decides which type the bytes at base + offset are written as, so a table entry must
    // name the kind that fits its field: int32_t for INT, uint16_t for COLOR, char * for TEXT,
    // uint32_t for ALIGN.
    switch (a->kind) {
    case SKIN_ATTR_INT: {
        int32_t v;
        if (parse_int(val, &v) != 0) {
            reject(st, tag, a->name, "malformed integer", val);
            return -1;
        }
        // The range is symmetric: with a limit of 100, -250 becomes -100. Negative sizes therefore
        // get through, and users of the value such as add_rows have to deal with them.
        if (a->limit > 0)
            v = std::max(-a->limit, std::min(v, a->limit));
        *(int32_t *)(base + a->offset) = v;
        return 0;
    }
    case SKIN_ATTR_COLOR:
        if (parse_color(val, (uint16_t *)(base + a->offset)) == 0)
            return 0;
        reject(st, tag, a->name, "malformed colour", val);
        return -1;
    case SKIN_ATTR_TEXT:
        if (set_text((char **)(base + a->offset), val) == 0)
            return 0;
        reject(st, tag, a->name, "out of memory for", val);
        return -1;
    case SKIN_ATTR_ALIGN:
        if (parse_align(val, (uint32_t *)(base + a->offset)) == 0)
            return 0;
        reject(st, tag, a->name, "malformed alignment", val);
        return -1;
    case SKIN_ATTR_VERSION:
        // A longer text is cut to the field's size, and what is left is still too long to equal
        // the "0.1" that on_skin asks for.
        snprintf(base + a->offset, sizeof ((SkinPage *)nullptr)->version, "%s", val);
        return 0;
    }
    return 0;
}

static void on_skin(ParseState *st, const XML_Char **attrs)
{
    SkinPage *page = st->page;
    // Emptied before the attributes are read, so a skin element without a version attribute fails
    // the check below.
    page->version[0] = '\0';
    page->debug = 0;
    for (int i = 0; attrs[i]; i += 2) {
        const SkinAttr *a = skin_find_attr(skin_page_attrs, attrs[i]);
        if (a && apply_attr(st, SKIN_ROOT_NAME, (char *)page, a, attrs[i + 1]) != 0)
            return;
    }
    if (strcmp(page->version, "0.1") != 0) {
        st->rejected = 1;
        snprintf(skin_err_msg, sizeof skin_err_msg, "line %lu: skin version \"%s\" is not \"0.1\"",
                 (unsigned long)XML_GetCurrentLineNumber(st->parser), page->version);
        XML_StopParser(st->parser, XML_FALSE);
    }
}

/* item / item_sel pairs for the rows of a list, from its start tag alone,
 * as far as the page has room. */
static void add_rows(ParseState *st, const SkinElement *list)
{
    // The default of 12 is only written into the elements after the whole page is parsed, so a
    // missing size is still 0 here.
    int64_t size = list->font_size ? list->font_size : 12;
    // With a negative size top would move backwards and the loop would run on until the element
    // limit.
    if (size < 0)
        return;
    // 64-bit sums, so that y plus height cannot overflow.
    int64_t end = (int64_t)list->y + list->height;
    int64_t top = list->y;
    // Rows lie one and a half sizes apart and must fit whole. With y 0, height 60 and size 12 they
    // start at 0, 18 and 36; the next, at 54, would end at 66. That makes three pairs, six
    // elements.
    while (top + size <= end) {
        // Room is checked for both records at once, so an item never stands without its item_sel.
        if (st->elements.size() + 2 > SKIN_MAX_ELEMENTS) {
            st->dropped = 1;
            return;
        }
        SkinElement row = {};
        row.x = list->x;
        row.y = (int32_t)top;
        row.width = list->width;
        row.height = (int32_t)size;
        row.font_size = (int32_t)size;
        row.font_color = list->font_color;
        snprintf(row.name, sizeof row.name, "item");
        // A row has no strings of its own, so pushing the same record twice leaves nothing to be
        // freed twice.
        st->elements.push_back(row);
        row.font_color = list->font_color_2;
        snprintf(row.name, sizeof row.name, "item_sel");
        st->elements.push_back(row);
        top += size + size / 2;
    }
}

static void XMLCALL skin_on_start_element(void *user, const XML_Char *tag, const XML_Char **attrs)
{
    ParseState *st = (ParseState *)user;
    // Expat may still deliver some events after XML_StopParser; they must not add elements or
    // overwrite the message.
    if (st->rejected)
        return;
    if (strcmp(tag, SKIN_ROOT_NAME) == 0)
        return on_skin(st, attrs);

    SkinElement e = {};
    snprintf(e.name, sizeof e.name, "%.30s", tag);
    int bad = 0;
    // Stops at the first malformed value, so the message names that one. Attributes that the table
    // does not know are skipped.
    for (int i = 0; attrs[i] && !bad; i += 2) {
        const SkinAttr *a = skin_find_attr(skin_element_attrs, attrs[i]);
        if (a)
            bad = apply_attr(st, e.name, (char *)&e, a, attrs[i + 1]);
    }
    // The limit is tested after the attributes are read, so a malformed value rejects the page
    // even in an element that would have been left out.
    if (bad || st->elements.size() >= SKIN_MAX_ELEMENTS) {
        st->dropped |= !bad;
        free_element(&e);
        return;
    }
    // An exception must not pass through expat's C code, so it is caught here and turned into a
    // rejection.
    try {
        st->elements.push_back(e);
    } catch (const std::bad_alloc &) {
        free_element(&e);
        st->rejected = 1;
        snprintf(skin_err_msg, sizeof skin_err_msg, "out of memory");
        XML_StopParser(st->parser, XML_FALSE);
        return;
    }
    if (strcmp(tag, "list") == 0) {
        try {
            // Takes the local copy, not the record in the vector, because the rows pushed there
            // can move the vector's storage. The strings of e now belong to the vector.
            add_rows(st, &e);
        } catch (const std::bad_alloc &) {
            // No free_element here: the list element is already in the vector, and drop_elements
            // releases it.
            st->rejected = 1;
            snprintf(skin_err_msg, sizeof skin_err_msg, "out of memory");
            XML_StopParser(st->parser, XML_FALSE);
        }
    }
}

static void XMLCALL skin_on_end_element(void *, const XML_Char *)
{
}

static void XMLCALL skin_on_text(void *, const XML_Char *, int)
{
}

namespace {

/* The open input of one page: an archive member, a plain file or bytes in
 * memory (neither zip nor file). */
struct PageInput {
    unzFile zip = nullptr;
    FILE *file = nullptr;
    const char *mem = nullptr;
    size_t mem_size = 0;
    size_t mem_pos = 0;
    // True while there is a member or file to close. An archive handle itself stays open, as it
    // belongs to the caller.
    bool open = false;

    // Returns the number of bytes read, 0 at the end and a negative value on an error.
    int read(char *buf, int size)
    {
        if (zip)
            return unzReadCurrentFile(zip, buf, (unsigned)size);
        if (file) {
            int n = (int)fread(buf, 1, (size_t)size, file);
            return ferror(file) ? -1 : n;
        }
        size_t n = std::min(mem_size - mem_pos, (size_t)size);
        memcpy(buf, mem + mem_pos, n);
        mem_pos += n;
        return (int)n;
    }
    bool at_end()
    {
        if (zip)
            return unzeof(zip) != 0;
        return file ? feof(file) != 0 : mem_pos == mem_size;
    }
    /* 0, or -1 when closing reports an error (a member's checksum). */
    int close()
    {
        if (!open)
            return 0;
        // Cleared first, so the destructor does nothing after an explicit close.
        open = false;
        if (zip)
            return unzCloseCurrentFile(zip) == UNZ_OK ? 0 : -1;
        if (file)
            return fclose(file) == 0 ? 0 : -1;
        return 0;
    }
    ~PageInput() { close(); }
};

}  // namespace

static void drop_elements(std::vector<SkinElement> &elements)
{
    for (SkinElement &e : elements)
        free_element(&e);
    elements.clear();
}

static int parse_stream(PageInput &in, ParseState &st)
{
    char buf[1024];
    bool final_sent = false;
    size_t total = 0;
    for (;;) {
        int n = in.read(buf, sizeof buf);
        if (n < 0) {
            snprintf(skin_err_msg, sizeof skin_err_msg, "read error");
            return -1;
        }
        // An empty input leaves the loop here at once; the closing XML_Parse below then refuses
        // it, as a document needs a root element.
        if (n == 0)
            break;
        total += (size_t)n;
        // Counts the unpacked bytes and is tested before expat sees the chunk, so a small member
        // that unpacks to a huge page is cut off early.
        if (total > SKIN_MAX_PAGE_BYTES) {
            snprintf(skin_err_msg, sizeof skin_err_msg, "the page is larger than %d bytes",
                     SKIN_MAX_PAGE_BYTES);
            return -1;
        }
        final_sent = in.at_end();
        if (XML_Parse(st.parser, buf, n, final_sent) != XML_STATUS_OK || st.rejected)
            goto xml_error;
        if (final_sent)
            break;
    }
    /* The input may end without reporting its end on the last chunk (a file
     * of exactly 1024 bytes): close the document so that a truncated one is
     * still refused. */
    if (!final_sent && (XML_Parse(st.parser, buf, 0, 1) != XML_STATUS_OK || st.rejected))
        goto xml_error;
    return 0;

xml_error:
    if (!st.rejected)
        snprintf(skin_err_msg, sizeof skin_err_msg, "line %lu: XML error: %s",
                 (unsigned long)XML_GetCurrentLineNumber(st.parser),
                 XML_ErrorString(XML_GetErrorCode(st.parser)));
    return -1;
}

static SkinPage *parse_input(PageInput &in, const char *name);

SkinPage *skin_parse_page(void *archive, const char *name)
{
    skin_err_msg[0] = '\0';
    PageInput in;
    if (archive) {
        in.zip = (unzFile)archive;
        unz_file_info info;
        if (unzLocateFile(in.zip, name, 1) != UNZ_OK ||
            unzGetCurrentFileInfo(in.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(in.zip) != UNZ_OK) {
            snprintf(skin_err_msg, sizeof skin_err_msg, "cannot open member \"%s\"", name);
            return nullptr;
        }
    } else {
        /* A regular file only: a FIFO named as a page would block. */
        in.file = file_fopen_regular(name);
        if (!in.file) {
            snprintf(skin_err_msg, sizeof skin_err_msg, "cannot open \"%s\"", name);
            return nullptr;
        }
    }
    in.open = true;
    return parse_input(in, name);
}

SkinPage *skin_parse_page_memory(const void *bytes, size_t size)
{
    skin_err_msg[0] = '\0';
    PageInput in;
    // A null pointer becomes an empty document, which the parser refuses. The bytes are not copied
    // and must stay valid until the call returns.
    in.mem = bytes ? (const char *)bytes : "";
    in.mem_size = bytes ? size : 0;
    in.open = true;
    return parse_input(in, "(memory)");
}

/* Parses an open input; name is the page's name in messages. */
static SkinPage *parse_input(PageInput &in, const char *name)
{
    // Zeroed, so skin_free_page can clean it up at whatever point the parse fails.
    SkinPage *page = (SkinPage *)calloc(1, sizeof *page);
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!page || !parser) {
        snprintf(skin_err_msg, sizeof skin_err_msg, "out of memory");
        free(page);
        if (parser)
            XML_ParserFree(parser);
        return nullptr;
    }
    ParseState st;
    st.parser = parser;
    st.page = page;
    st.rejected = 0;
    st.dropped = 0;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, skin_on_start_element, skin_on_end_element);
    XML_SetCharacterDataHandler(parser, skin_on_text);

    int result = parse_stream(in, st);
    XML_ParserFree(parser);
    // Closes after a failed parse too, but then keeps the earlier message.
    if (in.close() != 0 && result == 0) {
        snprintf(skin_err_msg, sizeof skin_err_msg, "the page cannot be read to its end (damaged member?)");
        result = -1;
    }
    if (result == 0 && !st.elements.empty()) {
        page->elements = (SkinElement *)malloc(st.elements.size() * sizeof(SkinElement));
        if (!page->elements) {
            snprintf(skin_err_msg, sizeof skin_err_msg, "out of memory");
            result = -1;
        } else {
            // A bitwise move: the strings now belong to the page, and the vector is cleared
            // without freeing them. After a failed malloc they are still in the vector, so
            // drop_elements and skin_free_page never free the same record.
            memcpy(page->elements, st.elements.data(), st.elements.size() * sizeof(SkinElement));
            page->element_count = (uint32_t)st.elements.size();
            st.elements.clear();
        }
    }
    if (result != 0) {
        drop_elements(st.elements);
        skin_free_page(page);
        free(page);
        return nullptr;
    }
    for (uint32_t i = 0; i < page->element_count; i++) {
        if (page->elements[i].font_size == 0)
            page->elements[i].font_size = 12;
    }
    if (st.dropped)
        fprintf(stderr, "skin: %s: more than %d elements, the rest are left out\n", name,
                SKIN_MAX_ELEMENTS);
    return page;
}

// Frees what the page holds but not the SkinPage itself, which may be an entry of an array. The
// fields are reset, so a second call does no harm.
void skin_free_page(SkinPage *page)
{
    if (!page)
        return;
    for (uint32_t i = 0; i < page->element_count; i++)
        free_element(&page->elements[i]);
    free(page->elements);
    free(page->show);
    free(page->hide);
    page->elements = nullptr;
    page->element_count = 0;
    page->show = nullptr;
    page->hide = nullptr;
}
