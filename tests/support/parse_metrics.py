#!/usr/bin/python3
"""A scrape's text read by Prometheus' own Python parser (prometheus_client.parser), printed as
JSON for the gateway's scrape test: {"families": {name: type}, "order": [name, ...], "samples":
[[name, labels, value], ...]}; "order" has each family as the parser found it, so a family split
over two blocks of the text is there twice. A text the parser refuses ends the run with status
1 and the parser's message."""
import json
import math
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    families = {}
    order = []
    samples = []
    try:
        for family in text_string_to_metric_families(text):
            families[family.name] = family.type
            order.append(family.name)
            for sample in family.samples:
                value = sample.value
                # JSON has no infinities: a value that is one is said as text.
                if math.isinf(value) or math.isnan(value):
                    value = str(value)
                samples.append([sample.name, sample.labels, value])
    except Exception as error:  # the parser's refusals are of several kinds
        print("refused: %s" % error, file=sys.stderr)
        return 1
    json.dump({"families": families, "order": order, "samples": samples}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
