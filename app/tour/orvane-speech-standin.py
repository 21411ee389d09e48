#!/usr/bin/python3
# A speech server that speaks nothing and writes down what it is told, for a screen reader (Orca) to talk
# to in place of speech-dispatcher: it answers the client's side of the speech-dispatcher protocol
# (SSIP) on a Unix socket and writes one line for each thing it is asked to say, as it arrives: "speak |
# TEXT" (line breaks as blanks), "char | C", "key | K", and "cancel" where the reader cut off what it was
# saying. Speech markup (SSML) is written as the text it says. Usage: orvane-speech-standin.py SOCKET OUTPUT. The line "listening" says that it takes
# connections from then on; it runs until it is stopped.
import html
import os
import re
import socket
import sys
import threading

lock = threading.Lock()


def write(out, line):
    with lock:
        out.write(line + "\n")
        out.flush()


def serve(connection, out):
    buffer = b""
    speaking = None
    serial = 0

    def reply(code, text, data=()):
        lines = ["%d-%s" % (code, item) for item in data] + ["%d %s" % (code, text)]
        connection.sendall(("\r\n".join(lines) + "\r\n").encode("utf-8"))

    while True:
        at = buffer.find(b"\r\n")
        if at < 0:
            chunk = connection.recv(4096)
            if not chunk:
                return
            buffer += chunk
            continue
        line, buffer = buffer[:at].decode("utf-8", "replace"), buffer[at + 2:]
        if speaking is not None:
            if line == ".":
                text = " ".join(part[1:] if part.startswith("..") else part for part in speaking)
                # Orca sends speech markup (SSML) with marks between the words: what is said is its text.
                if text.startswith("<speak>"):
                    text = html.unescape(re.sub(r"<[^>]*>", "", text))
                write(out, "speak | " + " ".join(text.split()))
                speaking = None
                serial += 1
                reply(225, "OK MESSAGE QUEUED", (str(serial),))
            else:
                speaking.append(line)
            continue
        words = line.split(" ", 1)
        command = words[0].upper()
        argument = words[1] if len(words) > 1 else ""
        if command == "SPEAK":
            speaking = []
            reply(230, "OK RECEIVING DATA")
        elif command in ("CHAR", "KEY", "SOUND_ICON"):
            write(out, "%s | %s" % (command.lower(), argument))
            serial += 1
            reply(225, "OK MESSAGE QUEUED", (str(serial),))
        elif command in ("CANCEL", "STOP"):
            write(out, "cancel")
            reply(210, "OK CANCELED")
        elif command == "LIST" and argument.upper().startswith("OUTPUT_MODULES"):
            reply(250, "OK MODULE LIST SENT", ("dummy",))
        elif command == "LIST" and "VOICES" in argument.upper():
            reply(249, "OK VOICE LIST SENT", ("standin\ten\tnone",))
        elif command == "GET":
            reply(251, "OK GET RETURNED", ("standin",))
        elif command == "HISTORY":
            reply(240, "OK CLIENT ID SENT", ("1",))
        elif command == "QUIT":
            reply(231, "HAPPY HACKING")
            return
        else:
            reply(200, "OK")


def main():
    path, output = sys.argv[1], sys.argv[2]
    out = open(output, "a", encoding="utf-8")
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    write(out, "listening")
    while True:
        connection, _ = server.accept()
        threading.Thread(target=lambda: serve_quietly(connection, out), daemon=True).start()


def serve_quietly(connection, out):
    try:
        serve(connection, out)
    except OSError:
        pass
    finally:
        connection.close()


sys.exit(main())
