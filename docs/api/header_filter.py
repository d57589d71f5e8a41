#!/usr/bin/env python3
"""Doxygen's input filter for include/qor_enc1.h.

The header is written in plain C comments so that it reads well on its own.
This turns them into what Doxygen wants, without changing the header:
 - the opening comment becomes the file's description (@file), its first
   line the file page's summary;
 - the comment above each entry point becomes its documentation, and each
   entry point is put in a group of its own name, so that Doxygen writes one
   manual page per entry point (`man sCRYPT_EncryptData`);
 - the "name:  text" argument lists become @param entries;
 - the "---- Sessions ----" banners stay plain comments.
"""

import re
import sys

ARGUMENT = re.compile(r"^ \*  ([A-Za-z]+): +(.*)$")
BANNER = re.compile(r"^/\* -+ (.*?) -+ \*/$")
ENTRY_POINT = re.compile(r"\b(sCRYPT_[A-Za-z]+)\(")


def comment_block(lines, start):
    """Index one past the end of the comment that opens at lines[start]."""
    end = start
    while "*/" not in lines[end]:
        end += 1
    return end + 1


def declared_names(lines, start):
    """The entry points the declarations after a comment declare, up to the
    next blank line."""
    names = []
    for line in lines[start:]:
        if not line.strip():
            break
        names += ENTRY_POINT.findall(line)
    return [name for name in names if not name.endswith("_fn")]


def documented(comment):
    out = []
    in_arguments = False
    for line in comment:
        match = ARGUMENT.match(line)
        if match:
            line = f" *  @param {match.group(1)} {match.group(2)}"
            in_arguments = True
        elif in_arguments and re.match(r"^ \* \S", line):
            out.append(" *")  # the text after an argument list is a paragraph of its own
            in_arguments = False
        out.append(line)
    out[0] = out[0].replace("/*", "/**", 1)
    return out


def brief(comment):
    """The comment's first sentence, before any argument list."""
    words = []
    for line in comment:
        if ARGUMENT.match(line):
            break
        words.append(line.replace("*/", "").lstrip(" /*").strip())
    text = " ".join(words).strip().replace("`", "")
    return re.split(r"\.\s+(?=[A-Z])", text)[0].rstrip(".")


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    i = 0
    first = True
    while i < len(lines):
        line = lines[i]
        banner = BANNER.match(line)
        if banner:
            out.append(f"/* {banner.group(1)} */")
            i += 1
            continue
        if line.startswith("/*") and not line.startswith("/**"):
            end = comment_block(lines, i)
            comment = lines[i:end]
            if first:
                comment = documented(comment)
                comment[0] = "/** @file"
                # "qor_enc1.h - what it is." is the page's whatis line.
                title = re.match(r"^ \* \S+ - (.*)$", comment[1])
                if title:
                    comment[1:2] = [f" * @brief {title.group(1)}", " *"]
                out += comment
                first = False
                i = end
                continue
            names = declared_names(lines, end)
            if names:
                # The group's title is the whatis line of its manual page.
                out.append(f"/** @defgroup {names[0]} {brief(comment)}")
                out.append(" *  @{ */")
                out += documented(comment)
                j = end
                while j < len(lines) and lines[j].strip():
                    out.append(lines[j])
                    j += 1
                out.append("/** @} */")
                i = j
                continue
            out += documented(comment)
            i = end
            continue
        out.append(line)
        i += 1
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
