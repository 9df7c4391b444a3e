// make-manual README.md OUTPUT.html SECTION...
// Writes the manual shipped with the program: the README's sections named
// on the command line (their "## " headings), in that order, as one HTML
// page. Understands what those sections use: headings, paragraphs, lists
// ("- "), indented code, `code`, **bold**, links and pictures (shown by
// their file name, which is copied beside the page). A paragraph that
// starts with a bold name gets that name as its anchor
// ("**Video Effect & Water Mark**" -> #video-effect-water-mark).
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Replaces the four characters that matter in HTML text and double-quoted attributes; single
// quotes pass through, and every attribute this program writes is double-quoted.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// "Video Effect & Water Mark" -> "video-effect-water-mark".
std::string Slug(const std::string& text) {
    // Each run of characters that are not letters or digits becomes one hyphen. A leading run is
    // skipped and a trailing one removed, so "  Batch -- mode!" gives "batch-mode".
    std::string slug;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug;
}

std::string FileName(const std::string& path) {
    // Everything after the last slash, or the whole path when it has none: "images/main.png" gives
    // "main.png".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inline markup of one paragraph's text.
std::string Inline(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Code spans are tried first, so ** or [ inside backticks stays literal. A backtick
        // without a partner falls through and is printed as it is.
        if (text[i] == '`') {
            const size_t end = text.find('`', i + 1);
            if (end != std::string::npos) {
                out += "<code>" + Escape(text.substr(i + 1, end - i - 1)) + "</code>";
                i = end + 1;
                continue;
            }
        }
        if (text.compare(i, 2, "**") == 0) {
            const size_t end = text.find("**", i + 2);
            if (end != std::string::npos) {
                // The inner text goes through Inline again, so a link or code span inside bold
                // text is still rendered.
                out += "<strong>" + Inline(text.substr(i + 2, end - i - 2)) + "</strong>";
                i = end + 2;
                continue;
            }
        }
        const bool picture = text.compare(i, 2, "![") == 0;
        if (picture || text[i] == '[') {
            const size_t start = i + (picture ? 2 : 1);
            // The label ends at the first "](" after the bracket and the target at the next ")".
            // Without both, the bracket is printed as plain text.
            const size_t close = text.find("](", start);
            const size_t end = close == std::string::npos ? close : text.find(')', close);
            if (end != std::string::npos) {
                const std::string label = text.substr(start, close - start);
                const std::string target = text.substr(close + 2, end - close - 2);
                // Pictures point at the bare file name: "![Main](shots/main.png)" becomes an img
                // of "main.png" with alt text "Main".
                if (picture)
                    out += "<img src=\"" + Escape(FileName(target)) + "\" alt=\"" + Escape(label) +
                           "\">";
                else
                    out += "<a href=\"" + Escape(target) + "\">" + Inline(label) + "</a>";
                i = end + 1;
                continue;
            }
        }
        out += Escape(std::string(1, text[i]));
        ++i;
    }
    return out;
}

// One block (lines without a blank one between them) as HTML.
std::string Block(const std::vector<std::string>& lines) {
    // The kind of block is decided by its first line alone; main always passes at least one line
    // and no blank ones.
    const std::string& first = lines.front();
    if (first.rfind("    ", 0) == 0) {
        std::string code;
        for (const std::string& line : lines)
            code += Escape(line.substr(std::min<size_t>(4, line.size()))) + "\n";
        return "<pre>" + code + "</pre>\n";
    }
    // A heading block outputs only its first line; any further lines of that block are dropped.
    if (first.rfind("### ", 0) == 0)
        return "<h3 id=\"" + Slug(first.substr(4)) + "\">" + Inline(first.substr(4)) + "</h3>\n";
    if (first.rfind("## ", 0) == 0)
        return "<h2 id=\"" + Slug(first.substr(3)) + "\">" + Inline(first.substr(3)) + "</h2>\n";
    if (first.rfind("- ", 0) == 0) {
        std::string list = "<ul>\n";
        std::string item;
        for (const std::string& line : lines) {
            if (line.rfind("- ", 0) == 0) {
                if (!item.empty())
                    list += "<li>" + Inline(item) + "</li>\n";
                item = line.substr(2);
            } else {
                // A line not starting with "- " continues the current item, joined with one space
                // after its leading spaces are stripped. Lines of spaces only never reach Block,
                // so find_first_not_of always finds a character.
                item += " " + line.substr(line.find_first_not_of(' '));
            }
        }
        list += "<li>" + Inline(item) + "</li>\n</ul>\n";
        return list;
    }
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : " ") + line;
    std::string anchor;
    // Only a paragraph that opens with bold text gets an id: "**Batch mode** converts..." gets
    // id="batch-mode".
    if (text.rfind("**", 0) == 0) {
        const size_t end = text.find("**", 2);
        if (end != std::string::npos)
            anchor = " id=\"" + Slug(text.substr(2, end - 2)) + "\"";
    }
    return "<p" + anchor + ">" + Inline(text) + "</p>\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: make-manual README.md OUTPUT.html SECTION...\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make-manual: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The README's "## " sections by name.
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    for (std::string line; std::getline(in, line);) {
        // A "## " line starts a new section and is also kept as its first line, so Block turns it
        // into the h2. "### " lines do not match and stay inside the section. Lines before the
        // first section are dropped.
        if (line.rfind("## ", 0) == 0)
            sections.push_back({line.substr(3), {}});
        if (!sections.empty())
            sections.back().second.push_back(line);
    }
    std::ostringstream body;
    for (int a = 3; a < argc; ++a) {
        bool found = false;
        // Every section with the given name is output, so a repeated heading appears twice. The
        // name must match the heading text exactly, trailing spaces included.
        for (const auto& [name, lines] : sections) {
            if (name != argv[a])
                continue;
            found = true;
            std::vector<std::string> block;
            for (const std::string& line : lines) {
                // Empty lines and lines of spaces only end a block; a line holding a tab counts as
                // text.
                if (line.empty() || line.find_first_not_of(' ') == std::string::npos) {
                    if (!block.empty())
                        body << Block(block);
                    block.clear();
                } else {
                    block.push_back(line);
                }
            }
            if (!block.empty())
                body << Block(block);
        }
        // Returns before the output file is opened, so an unknown section leaves no page behind.
        if (!found) {
            std::cerr << "make-manual: no section \"" << argv[a] << "\" in " << argv[1] << "\n";
            return 1;
        }
    }
    std::ofstream out(argv[2]);
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>Plumo Video Converter: manual</title>\n<style>\n"
           "body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; "
           "line-height: 1.45; color: #222; }\n"
           "h1, h2, h3 { color: #34568b; }\nimg { max-width: 100%; border: 1px solid #ccc; }\n"
           "code, pre { background: #f0f2f6; }\npre { padding: 0.6em; overflow-x: auto; }\n"
           "</style>\n</head>\n<body>\n<h1>Plumo Video Converter</h1>\n"
        << body.str() << "</body>\n</html>\n";
    // A failed open or write shows only in the stream's state, checked once after all the output.
    if (!out) {
        std::cerr << "make-manual: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
