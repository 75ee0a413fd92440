#!/usr/bin/env python3
# An independent reader of multipart/form-data bodies for the tests: the body
# comes on standard input, its content type as the first argument. Prints one
# line per part: "part", the field name and file name as UTF-8 in hex ("-"
# when absent), the content type, the transfer encoding, the decoded data's
# length, its SHA-256, for data of at most 64 bytes the data in hex ("-"
# otherwise) and the charset its content type names ("-" for none); then
# "defects" and the number of defects the parser found.
import hashlib
import sys
from email import policy
from email.parser import BytesParser


def utf8_hex(value):
    if value is None:
        return "-"
    if isinstance(value, tuple):
        value = value[2]
    return value.encode("utf-8").hex() or "-"


def report(content_type, body):
    """The report lines for one body, as one text."""
    lines = []
    head = b"MIME-Version: 1.0\r\nContent-Type: " + content_type.encode("ascii") + b"\r\n\r\n"
    message = BytesParser(policy=policy.HTTP).parsebytes(head + body)
    defects = list(message.defects)
    if not message.is_multipart():
        return "not-multipart\n"
    for part in message.get_payload():
        defects += part.defects
        data = part.get_payload(decode=True) or b""
        name = part.get_param("name", header="content-disposition", unquote=True)
        filename = part.get_param("filename", header="content-disposition", unquote=True)
        lines.append(" ".join(str(word) for word in (
            "part",
            utf8_hex(name),
            utf8_hex(filename),
            part.get_content_type(),
            part.get("Content-Transfer-Encoding", "-"),
            len(data),
            hashlib.sha256(data).hexdigest(),
            data.hex() if 0 < len(data) <= 64 else "-",
            part.get_content_charset() or "-",
        )))
    lines.append("defects %d" % len(defects))
    return "\n".join(lines) + "\n"


def main():
    sys.stdout.write(report(sys.argv[1], sys.stdin.buffer.read()))


if __name__ == "__main__":
    main()
