"""The collection as the checkout holds it, importable as Ansible imports it
(ansible_collections.zemblor.quendral...), for the tests that read its plugins directly."""
import os
import sys

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "collections")
if PATH not in sys.path:
    sys.path.insert(0, PATH)
