#!/usr/bin/env python3
"""Doxygen input filter for our headers.

The headers carry plain // comments: the file's opening block says what the
unit is for, and a block directly above a declaration says what that
declaration does. This filter hands both to Doxygen as documentation without
touching the headers:

- the opening block becomes the file's description (a \\file block);
- a // block at namespace, class or enum level whose next line is a
  declaration becomes a /// block; blocks inside function bodies, blocks
  followed by a blank line, an access label, a closing brace or an #include
  stay plain comments; a using-declaration between a comment and its member
  is left out, so the comment goes to the member;
- the comment text is escaped, so that characters Doxygen reads as commands
  or markup (backslash, @, <, >, &, #, %, $, a leading ::) come out as
  written; text in `backticks` (code) and in "double quotes" (which Doxygen
  shows as it stands) is left alone.

Every line stays on its line, so Doxygen's warnings point at the header's
own line numbers.

Usage: doxygen-filter.py HEADER (the result goes to standard output).
"""

import re
import sys

ESCAPED = set('\\@<>&#%$')
SCOPE_KEYWORD = re.compile(r'\b(namespace|class|struct|union|enum)\b[^()]*$')
EXTERN_C = re.compile(r'\bextern\s*"C"\s*$')


def closing_quote(text, i):
    """The index of the '"' that closes the one at i (a backslash before a
    quote keeps it inside), or -1."""
    j = i + 1
    while j < len(text):
        if text[j] == '\\':
            j += 2
            continue
        if text[j] == '"':
            return j
        j += 1
    return -1


def escape_block(texts):
    """Escapes Doxygen's command and markup characters in the texts of one
    comment block (one entry per line). Doxygen shows "quoted text" as it
    stands, also across lines and with \\" inside, and `code` as code, so
    neither is escaped; a quote or backtick without its partner is text."""
    joined = '\n'.join(texts)
    out = []
    i = 0
    while i < len(joined):
        ch = joined[i]
        if ch == '"':
            close = closing_quote(joined, i)
            if close >= 0:
                out.append(joined[i:close + 1])
                i = close + 1
                continue
        elif ch == '`':
            close = joined.find('`', i + 1)
            if close >= 0 and '\n' not in joined[i:close]:
                out.append(joined[i:close + 1])
                i = close + 1
                continue
        if ch in ESCAPED or leading_scope(joined, i):
            out.append('\\')
        out.append(ch)
        i += 1
    return ''.join(out).split('\n')


def leading_scope(text, i):
    """True at a "::" that no name stands before (an address such as
    ::ffff:1.2.3.4), which Doxygen would take as a link to a global name.
    A::B stays, and links when B is ours."""
    return (text.startswith('::', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] in '_:')))


class Scopes:
    """Follows the braces of the code (not of comments, strings or character
    literals) and knows whether a line stands at declaration level."""

    def __init__(self):
        self.stack = []  # True: a scope of declarations; False: a body
        self.statement = ''
        self.in_block_comment = False

    def at_declaration_level(self):
        return all(self.stack)

    def feed(self, line):
        i = 0
        n = len(line)
        while i < n:
            ch = line[i]
            if self.in_block_comment:
                end = line.find('*/', i)
                if end < 0:
                    return
                self.in_block_comment = False
                i = end + 2
                continue
            if line.startswith('//', i):
                return
            if line.startswith('/*', i):
                self.in_block_comment = True
                i += 2
                continue
            if ch in '"\'':
                if ch == '"' and i > 0 and line[i - 1] == 'R':
                    # Raw strings do not occur across lines in our headers;
                    # skip to the closing delimiter on this line.
                    close = line.find(')"', i)
                    i = n if close < 0 else close + 2
                    self.statement += '""'
                    continue
                j = i + 1
                while j < n and line[j] != ch:
                    j += 2 if line[j] == '\\' else 1
                self.statement += ch + ch
                i = j + 1
                continue
            if ch == '{':
                text = self.statement.strip()
                scope = self.at_declaration_level() and bool(
                    SCOPE_KEYWORD.search(text) or EXTERN_C.search(text))
                self.stack.append(scope)
                self.statement = ''
            elif ch == '}':
                if self.stack:
                    self.stack.pop()
                self.statement = ''
            elif ch == ';':
                self.statement = ''
            elif ch == ':' and re.search(r'\b(public|private|protected)\s*$', self.statement):
                self.statement = ''
            else:
                self.statement += ch
            i += 1


COMMENT = re.compile(r'^(\s*)//(?!/)(.*)$')
USING_MEMBER = re.compile(r'^\s*using\s+[\w:<>, ]+::\w+\s*;\s*$')
NOT_A_DECLARATION = re.compile(r'^\s*(#\s*(include|pragma|if|ifdef|ifndef|else|elif|endif)\b|'
                               r'(public|private|protected)\s*:|\}|$)')


def convert(lines, out, block):
    """Turns the // lines of a block into /// lines with escaped text."""
    parts = [COMMENT.match(lines[k]).groups() for k in block]
    texts = escape_block([text for _, text in parts])
    for k, (indent, _), text in zip(block, parts, texts):
        out[k] = indent + '///' + text


def filter_lines(lines):
    out = list(lines)
    scopes = Scopes()
    i = 0
    n = len(lines)
    opening = True
    while i < n:
        m = COMMENT.match(lines[i])
        if not m:
            if lines[i].strip():
                opening = False
            scopes.feed(lines[i])
            i += 1
            continue
        start = i
        while i < n and COMMENT.match(lines[i]):
            i += 1
        block = range(start, i)
        # A using-declaration that brings a base's overloads in stands
        # between a member's comment and the member in some classes; Doxygen
        # would give the comment to it. It goes (the line stays, empty), and
        # the comment to the member.
        after = i
        while after < n and USING_MEMBER.match(lines[after]):
            after += 1
        following = lines[after] if after < n else ''
        if opening:
            # The file's own description.
            convert(lines, out, block)
            out[block[-1]] += ' \\file'
            opening = False
            continue
        if scopes.at_declaration_level() and not NOT_A_DECLARATION.match(following):
            convert(lines, out, block)
            for k in range(i, after):
                out[k] = ''
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = f.read().split('\n')
    sys.stdout.write('\n'.join(filter_lines(lines)))


if __name__ == '__main__':
    main()
