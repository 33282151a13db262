.PHONY: test check demo install
test:
	bash scripts/test.sh
check:
	bash scripts/check.sh
demo:
	bash scripts/demo.sh
install:
	bash scripts/install.sh
