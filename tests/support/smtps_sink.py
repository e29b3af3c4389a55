"""An SMTPS sink on loopback for the tests: implicit TLS from the first byte, optional login, and
every message it accepts written into a folder of its own, already taken apart by Python's email
package (an oracle the program did not write).

    /usr/bin/python3 smtps_sink.py --cert C --key K --dir D [--user U --password P] [--mode M]

Prints "PORT <n>" once it listens on 127.0.0.1. Modes: "accept" (the default), "refuse-rcpt"
(every recipient refused with 550), "silent" (TCP accepted, nothing ever said: time-outs).

Message n goes to D/<n>/: message.eml (the bytes as received), envelope.json (mail_from,
rcpt_tos, login), headers.json (every header, decoded), parts.json (content type, disposition,
file name and the file holding the decoded content of each leaf part, in order). The folder is
renamed into place when complete.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, mode):
        self.folder = folder
        self.mode = mode
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "refuse-rcpt":
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        temp = os.path.join(self.folder, ".%d" % self.count)
        os.makedirs(temp)
        raw = envelope.original_content or envelope.content
        with open(os.path.join(temp, "message.eml"), "wb") as f:
            f.write(raw)
        auth = session.auth_data
        login = auth.login.decode() if isinstance(auth, LoginPassword) else None
        with open(os.path.join(temp, "envelope.json"), "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "login": login}, f)
        message = email.message_from_bytes(raw, policy=email.policy.default)
        headers = {}
        for name, value in message.items():
            headers.setdefault(name, []).append(str(value))
        with open(os.path.join(temp, "headers.json"), "w") as f:
            json.dump(headers, f)
        parts = []
        for index, part in enumerate(message.walk()):
            if part.is_multipart():
                continue
            name = "part%d.bin" % index
            with open(os.path.join(temp, name), "wb") as f:
                f.write(part.get_payload(decode=True) or b"")
            parts.append({
                "content_type": part.get_content_type(),
                "charset": part.get_content_charset(),
                "disposition": part.get_content_disposition(),
                "filename": part.get_filename(),
                "file": name,
            })
        with open(os.path.join(temp, "parts.json"), "w") as f:
            json.dump(parts, f)
        os.rename(temp, os.path.join(self.folder, str(self.count)))
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--mode", default="accept")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    handler = Handler(args.dir, args.mode)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user \
            and auth_data.password.decode() == args.password
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def factory():
        # The TLS is the connection's own (implicit), so a login needs no STARTTLS.
        return SMTP(handler, hostname="sink.test", authenticator=authenticator if args.user else None,
                    auth_required=bool(args.user), auth_require_tls=False)

    async def silent(reader, writer):
        await reader.read()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    if args.mode == "silent":
        server = loop.run_until_complete(asyncio.start_server(silent, "127.0.0.1", 0))
    else:
        server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=context))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
