.PHONY: test demo install
test:
	bash scripts/test.sh
demo:
	bash scripts/demo.sh
install:
	bash scripts/install.sh
