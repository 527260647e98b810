import os
import sys

# The browser tests reuse the integration harness (namespaces, the real binary, snmpd).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
