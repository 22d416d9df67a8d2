#!/usr/bin/env python3
"""Signature V4 of S3 requests as botocore (AWS's own signer) makes them, for the unit tests to
compare ours with: object keys with blanks, Cyrillic letters, '+' and other characters, and
query values of every kind. Writes one JSON object per line to the file given.

Each line: the request as our signer takes it (key, method, query pairs, payload hash, extra
headers), the path botocore puts on the wire for the key, and its Authorization header.
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

KEY_ID = "AKIDEXAMPLE"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
HOST = "127.0.0.1:9000"
BUCKET = "nightly-backups"
DATE = "20261226T020546Z"
EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"

CASES = [
    ("PUT", "Buh_26122026020546.dt", [], EMPTY, {}),
    ("PUT", "my unload 1.dt", [], "UNSIGNED-PAYLOAD", {"content-md5": "1B2M2Y8AsgTpgAmY7PhCfg=="}),
    ("PUT", "\u0411\u0443\u0445_26122026.dt", [], EMPTY, {}),
    ("PUT", "a+b=c&d;e,f.dt", [], EMPTY, {}),
    ("PUT", "folder/sub dir/x~y_100%.zip", [], EMPTY, {}),
    ("PUT", "\u0442\u0435\u0441\u0442 + \u0441\u043b\u0435\u0448/\u0444\u0430\u0439\u043b.dt",
     [("partNumber", "3"), ("uploadId", "2~abc+def/ghi=")], EMPTY, {}),
    ("POST", "Trade 1.dt", [("uploads", "")], EMPTY, {}),
    ("DELETE", "Trade 1.dt", [("uploadId", "VXBsb2FkIElE+/==")], EMPTY, {}),
    ("GET", "", [("list-type", "2"), ("prefix", "nightly/\u0411\u0443\u0445 +"), ("max-keys", "1000"),
                 ("continuation-token", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=")], EMPTY, {}),
    ("HEAD", "nightly/Buh_1.dt", [], EMPTY, {}),
]


def main():
    signer = S3SigV4Auth(Credentials(KEY_ID, SECRET), "s3", "ru-central1")
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        for method, key, query, payload, extra in CASES:
            path = "/" + BUCKET + ("/" + percent_encode(key, safe="/~") if key else "")
            qs = "&".join(percent_encode(k, safe="") + "=" + percent_encode(v, safe="")
                          for k, v in query)
            request = AWSRequest(method=method, url="http://" + HOST + path + ("?" + qs if qs else ""))
            request.headers["host"] = HOST
            request.headers["x-amz-date"] = DATE
            request.headers["X-Amz-Content-SHA256"] = payload
            for k, v in extra.items():
                request.headers[k] = v
            request.context["timestamp"] = DATE
            canonical = signer.canonical_request(request)
            signature = signer.signature(signer.string_to_sign(request, canonical), request)
            signed = signer.signed_headers(signer.headers_to_sign(request))
            auth = "AWS4-HMAC-SHA256 Credential=%s/%s/ru-central1/s3/aws4_request," \
                   "SignedHeaders=%s,Signature=%s" % (KEY_ID, DATE[:8], signed, signature)
            out.write(json.dumps({
                "method": method, "key": key, "query": [[k, v] for k, v in query],
                "payload": payload, "headers": extra, "host": HOST, "bucket": BUCKET,
                "date": DATE, "keyId": KEY_ID, "secret": SECRET, "region": "ru-central1",
                "path": path, "authorization": auth}, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
